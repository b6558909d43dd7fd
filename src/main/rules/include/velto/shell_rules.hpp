#pragma once
// Pure text and number rules of the shell core: start address, init-script
// preludes, speech arguments, panel labels and window sizes. No GTK, no
// framework; every function takes values and returns values. Any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace velto::rules {

// ------------------------------------------------------------ start-up

struct SigninFlags {
  bool signout = false;  // "--velto-signout" given as a whole argument
  bool state = false;    // "--velto-signin-state" given as a whole argument
  bool any() const { return signout || state; }
};

// Looks for the two flags anywhere in args (the program path included).
SigninFlags find_signin_flags(std::span<const std::string> args);

// args[1], kept byte for byte, when it is an https address on the host of
// start_url; otherwise start_url. Later arguments are never looked at.
std::string choose_start_address(std::span<const std::string> args, std::string_view start_url);

// True when candidate is https, has a host and that host equals platform's.
bool on_platform_host(const url::Url& candidate, const url::Url& platform);

// ------------------------------------------------------------ setup

// A double-quoted script string literal: backslash, double quote, tab, CR, LF
// and NUL escaped; characters that are not printable, and combining marks, as
// \u{hex}; everything else (the single quote included) as it is.
std::string quote_literal(std::string_view text);

// The main window's one init script: panel address and boot language, then the
// bridge script unchanged.
std::string main_init_script(std::string_view start_address, std::string_view boot_language,
                             std::string_view bridge_script);

// A panel window's init script: the built-in panel address, then the bridge script.
std::string panel_init_script(std::string_view panel_address, std::string_view bridge_script);

// At least four bytes long and beginning with "http".
bool begins_with_http(std::string_view address);

// The host whose pages may use location and user media: the start address's
// host when it begins with "http", parses and has one.
std::optional<std::string> permission_host(std::string_view start_address);

// ------------------------------------------------------------ speech

inline constexpr std::size_t kSpeechTextLimit = 400;

// The "-r" argument of spd-say for a page rate, from "-90" to "100".
std::string speech_rate_arg(float rate);

// A JSON number as the single-precision rate (out-of-range values become
// infinities, which the rate rule then clamps).
float to_speech_rate(double value);

// The "-l" argument: lang up to its first "-" or "_".
std::string speech_lang_arg(std::string_view lang);

// The first kSpeechTextLimit Unicode scalar values of a UTF-8 text.
std::string cut_speech_text(std::string_view text);

// True when text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// Arguments of the speaking spd-say: "-r", R, ["-l", L], "--", text.
std::vector<std::string> speak_args(std::string_view text, const std::optional<std::string>& lang,
                                    float rate);

// ------------------------------------------------------------ windows

enum class WindowOp { Size, Close, Front, Framed, Frameless, Maximize, Fullscreen };

// The op of velto_window_ctl, compared exactly; nothing for an unknown op.
std::optional<WindowOp> parse_window_op(std::string_view op);

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The size of op "size": default 1280 x 800, kept within 320..7680 x 240..4320.
Size control_size(std::optional<double> width, std::optional<double> height);

// The size of a new panel window: default 1280 x 800, kept within 480..7680 x 360..4320.
Size panel_size(std::optional<double> width, std::optional<double> height);

inline constexpr std::string_view kDefaultPanelLabel = "velto-game";
inline constexpr std::string_view kDefaultPanelTitle = "ولتو";

// ASCII letters, digits, "_" and "-" of label, at most 48; "velto-game" when
// label is absent or nothing is kept.
std::string panel_label(const std::optional<std::string>& label);

// title as given (even empty), or the platform's name.
std::string panel_title(const std::optional<std::string>& title);

}  // namespace velto::rules
