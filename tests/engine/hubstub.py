"""A local stand-in for the model hub, on 127.0.0.1.

It serves files at fixed revisions under the hub's download path
``/{repo}/resolve/{revision}/{filename}``, answers HEAD the way the hub client
(huggingface_hub) expects (X-Repo-Commit, ETag, Content-Length), maps a branch
name such as "main" to the repository's revision, and misbehaves on demand per
file:

* ``"normal"``: Content-Length and the whole body;
* ``"no-length"``: no Content-Length, the body ends when the connection closes;
* ``"truncated"``: announces the full length, sends half, closes;
* ``"missing"``: 404.

Every request is recorded (method, path, query, headers) for assertions.
"""

from __future__ import annotations

import hashlib
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path


@dataclass
class Served:
    data: bytes
    mode: str = "normal"
    chunk_delay: float = 0.0  # seconds between 1 MiB chunks of the body


@dataclass
class Request:
    method: str
    path: str
    query: dict
    headers: dict


@dataclass
class HubStub:
    files: dict = field(default_factory=dict)  # (repo, revision, filename) -> Served
    branches: dict = field(default_factory=dict)  # (repo, branch) -> revision
    requests: list = field(default_factory=list)

    def add(self, repo: str, revision: str, filename: str, data: bytes, mode: str = "normal") -> None:
        self.files[(repo, revision, filename)] = Served(data, mode)

    def add_folder(self, repo: str, revision: str, folder: Path, branch: str | None = "main") -> None:
        for path in sorted(Path(folder).iterdir()):
            if path.is_file():
                self.add(repo, revision, path.name, path.read_bytes())
        if branch:
            self.branches[(repo, branch)] = revision

    def set_mode(
        self, repo: str, revision: str, filename: str, mode: str, data: bytes | None = None, chunk_delay: float = 0.0
    ) -> None:
        served = self.files[(repo, revision, filename)]
        served.mode = mode
        served.chunk_delay = chunk_delay
        if data is not None:
            served.data = data

    def downloads(self) -> list[str]:
        """Paths of the GET requests, in order."""
        return [r.path for r in self.requests if r.method == "GET"]

    # -- server ---------------------------------------------------------

    def start(self) -> str:
        stub = self

        class Handler(BaseHTTPRequestHandler):
            # HTTP/1.0: one request per connection, so a body without
            # Content-Length ends when the connection closes.
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def _lookup(self):
                parsed = urllib.parse.urlsplit(self.path)
                stub.requests.append(
                    Request(self.command, parsed.path, urllib.parse.parse_qs(parsed.query), dict(self.headers.items()))
                )
                parts = [urllib.parse.unquote(p) for p in parsed.path.split("/")]
                # ['', owner, name, 'resolve', revision, filename...]
                if len(parts) < 6 or parts[3] != "resolve":
                    return None, None
                repo = parts[1] + "/" + parts[2]
                revision = stub.branches.get((repo, parts[4]), parts[4])
                filename = "/".join(parts[5:])
                return stub.files.get((repo, revision, filename)), revision

            def _headers(self, served: Served, revision: str) -> None:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("X-Repo-Commit", revision)
                self.send_header("ETag", '"' + hashlib.sha256(served.data).hexdigest() + '"')
                if served.mode != "no-length":
                    self.send_header("Content-Length", str(len(served.data)))
                self.end_headers()

            def _not_found(self) -> None:
                body = b'{"error":"Entry not found"}'
                self.send_response(404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("X-Error-Code", "EntryNotFound")
                self.end_headers()
                if self.command == "GET":
                    self.wfile.write(body)

            def do_HEAD(self):
                served, revision = self._lookup()
                if served is None or served.mode == "missing":
                    return self._not_found()
                self._headers(served, revision)

            def do_GET(self):
                served, revision = self._lookup()
                if served is None or served.mode == "missing":
                    return self._not_found()
                self._headers(served, revision)
                body = served.data
                if served.mode == "truncated":
                    body = body[: len(body) // 2]
                chunk = 1024 * 1024
                for offset in range(0, len(body), chunk):
                    if offset and served.chunk_delay:
                        time.sleep(served.chunk_delay)
                    self.wfile.write(body[offset : offset + chunk])
                    self.wfile.flush()
                self.close_connection = True

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        host, port = self._server.server_address[:2]
        self.url = f"http://{host}:{port}"
        return self.url

    def stop(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)
