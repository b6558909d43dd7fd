#pragma once
// Command bodies and web-view glue of the shell core, private to src/main.
// Each body reads its own arguments and answers through the call's resolver.
#include <optional>
#include <string>
#include <string_view>

#include "framework/framework.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace velto::detail {

// Speech, on the main thread.
void tts_available(fw::Invoke call);
void tts_speak(fw::Invoke call);
void tts_stop(fw::Invoke call);

// Gate, ready and app window, on the main thread.
void velto_gate_open(fw::Invoke call);
void velto_gate_show(fw::Invoke call);
void velto_app_ready(fw::Invoke call);
void velto_open_app_window(fw::Invoke call);

// Window control and panel windows, bodies of worker tasks.
void velto_window_ctl(fw::Invoke call);
void velto_open_window(fw::Invoke call);

// Main web view only, main thread.
void enable_media_settings(WebKitWebView* view);
void connect_permission_policy(WebKitWebView* view, std::optional<std::string> permission_host);

}  // namespace velto::detail
