#pragma once
// The model stage: reuse the installed English-to-French model, else recover one left by an
// earlier generation of the application, else have the model installer script fetch it; then load
// it once with the installed runtime. The speech model follows the same way, without a recovery:
// no earlier generation kept one of its own.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "runstate/stage.hpp"

namespace quovina::deploy {

// The five files of a complete model, in the order they are tested.
inline constexpr std::string_view kModelFiles[] = {"model.bin", "config.json", "shared_vocabulary.txt", "source.spm",
                                                   "target.spm"};

// <programDir>/models/ct2fast-opus-mt-en-fr
std::string translationModelFolder(const std::string& programDir);
// <programDir>/models/faster-whisper-base
std::string speechModelFolder(const std::string& programDir);

// The four files of the speech model (faster-whisper "base"), in the order they are tested.
inline constexpr std::string_view kSpeechModelFiles[] = {"model.bin", "config.json", "tokenizer.json",
                                                         "vocabulary.txt"};

// Each of the five files exists, is not a folder and holds at least one byte. Never fails.
bool translationModelComplete(const std::string& folder);
// The same test over the four files of the speech model.
bool speechModelComplete(const std::string& folder);

// OmbrelV2 and Ombrel under LOCALAPPDATA, then the install root's engine/models, in that order.
std::vector<std::string> legacyModelFolders(const std::string& installRoot);

// Copies the whole tree of `source` into `destination`, entries in lexical order, testing
// cancellation before each. Every file goes through a temporary name and a rename, so an
// interrupted copy never leaves a truncated file under a final name that looks complete.
Result<void> copyTree(const std::string& source, const std::string& destination);

// The one-line program that loads the model with CTranslate2 and both SentencePiece models.
std::string modelLoadCheckSnippet(const std::string& modelDir);
// The one-line program that loads the speech model as the engine does.
std::string speechModelLoadCheckSnippet(const std::string& modelDir);

// milestone::kModel to the end of kSpeechModelLoad (runstate/milestones.hpp): the translation
// model, then provisionSpeechModel.
Result<void> provisionTranslationModel(StageContext& stage);
// milestone::kSpeechModel to the end of kSpeechModelLoad: reuse or download, then a test load.
Result<void> provisionSpeechModel(const StageContext& stage);

}  // namespace quovina::deploy
