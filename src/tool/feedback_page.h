#pragma once
// The feedback operations of the support prompt: open a feedback address in the browser,
// optionally start a diagnosis package, and put a short text on the clipboard for the
// user to paste into the feedback form. Nothing here reports a failure to the user.

#include <string>
#include <string_view>

namespace config {
class GlobalConfig;
}

namespace tool {

inline constexpr std::string_view kFeedbackSourceTag = "vantrel-install";
inline constexpr std::string_view kFeedbackNicknamePrefix = "隐士";
inline constexpr std::string_view kMakerName = "Morlune";

// "code-{}-d0-{}-d1-{}-d2-{}-d3-{}": the run's error code and its four sub-codes.
std::string ErrorCodeText(const config::GlobalConfig& config);
std::string ErrorCodeText();  // of the process-wide configuration

// The support site's feedback page for this machine and run; `diagnosis_or_error` is the
// diagnosis remote path, or the error code text when no package was started.
std::string FeedbackPageUrl(const config::GlobalConfig& config, std::string_view diagnosis_or_error);

// "Diagnosis Path: {}\nChannel Id: {}\n{}"; without a package (an empty path) the first
// line is left out rather than name nothing.
std::string ClipboardText(std::string_view remote_path, std::string_view error_text);

// Opens `url` in the browser; with a diagnosis, starts a package and copies its text.
void OpenFeedbackUrl(const std::string& url, bool with_diagnosis);
// Builds the feedback page address (with a package when asked) and opens it.
void OpenFeedbackPage(bool with_diagnosis);
// Puts ClipboardText on the clipboard; a clipboard that cannot be written is let be.
// `remote_path` is empty when no package was made.
void CopyDiagnosisToClipboard(std::string_view remote_path, std::string_view error_text);

}  // namespace tool
