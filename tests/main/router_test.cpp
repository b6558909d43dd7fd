// The router's name matching, without a display: calls that carry no window
// and no answer slot, so a matched body only refuses its missing window.
#include <gtest/gtest.h>

#include <string>

#include "velto/shell.hpp"

namespace {

bool handled(std::string name) {
  return velto::invoke_handler(fw::Invoke{.command = std::move(name),
                                          .body = fw::Json::object(),
                                          .window = std::nullopt,
                                          .headers = {},
                                          .resolver = fw::Resolver(nullptr),
                                          .grants = nullptr,
                                          .app = nullptr});
}

TEST(Router, MatchesWholeNamesExactly) {
  // Only bodies that stop at the missing window run here.
  for (const char* name : {"velto_gate_open", "velto_gate_show", "velto_app_ready"})
    EXPECT_TRUE(handled(name)) << name;

  // The access table grants the kemo_ names, but no command answers them.
  for (const char* name : {"TTS_STOP", "Tts_stop", " tts_stop", "tts_stop ", "tts_sto", "tts_stopp",
                           "velto_gate_ope", "velto_gate_openx", "Velto_app_ready", "velto_app_read\xff",
                           "kemo_devtools", "kemo_private_window", "kemo_set_options", ""})
    EXPECT_FALSE(handled(name)) << '"' << name << '"';
}

}  // namespace
