/* A console program that answers a version query with a fixed text: the Windows stand-in for a
 * tool the registries ship no Windows build of (yt-dlp.exe) or that does not run under Wine
 * (deno.exe). Built by artifacts.py with -DVERSION_TEXT="...". */
#include <stdio.h>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    puts(VERSION_TEXT);
    return 0;
}
