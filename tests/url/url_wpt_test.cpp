// Runs the web-platform-tests URL parsing data (data/urltestdata.json) against
// the parser: every entry, with its base, compared component by component; and
// the URL Pattern data (data/urlpatterntestdata.json) against the pattern
// compiler for the rows a constructor string alone can express.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/url.hpp"

namespace {

// Rows that fail for a reason outside the parser, with that reason. Each must
// still fail: a row that starts passing is reported, so the list stays honest.
const std::map<std::string, std::string>& known_exceptions() {
  static const std::map<std::string, std::string> rows = {
      // The vendored data predates the 2025 change that added "^" to the path
      // percent-encode set; the parser follows the Standard as it is now.
      {"foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", "path percent-encodes ^ (current Standard)"},
      {"wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~", "path percent-encodes ^ (current Standard)"},
  };
  return rows;
}

// The data holds lone UTF-16 surrogates, which a browser turns into U+FFFD
// before parsing; the JSON reader rejects them, so they are replaced up front.
std::string replace_lone_surrogates(const std::string& text) {
  auto is_high = [&](size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return v >= 0xD800 && v <= 0xDBFF;
  };
  auto is_low = [&](size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return v >= 0xDC00 && v <= 0xDFFF;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (is_high(i) && is_low(i + 6)) {
      out.append(text, i, 12);
      i += 11;
    } else if (is_high(i) || is_low(i)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 2);  // any other escape, "\\\\" included, kept whole
      ++i;
    }
  }
  return out;
}

nlohmann::json load_data(const char* name) {
  std::ifstream in(std::string(URL_TEST_DATA_DIR "/") + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

std::string search_of(const url::Url& u) {
  auto q = u.query();
  return q && !q->empty() ? "?" + std::string(*q) : "";
}
std::string hash_of(const url::Url& u) {
  auto f = u.fragment();
  return f && !f->empty() ? "#" + std::string(*f) : "";
}
std::string port_of(const url::Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }

// Empty when the entry passes, otherwise what differed.
std::string check_entry(const nlohmann::json& entry) {
  const std::string input = entry["input"];
  std::optional<url::Url> base;
  if (!entry["base"].is_null()) {
    base = url::parse(entry["base"].get<std::string>());
    if (!base) return "base did not parse";
  }
  auto u = url::parse(input, base ? &*base : nullptr);
  if (entry.value("failure", false)) return u ? "parsed as " + u->href() + ", expected failure" : "";
  if (!u) return "failed to parse, expected " + entry["href"].get<std::string>();
  std::string host = std::string(u->host()) + (u->port() ? ":" + port_of(*u) : "");
  const std::pair<const char*, std::string> fields[] = {
      {"href", u->href()},
      {"protocol", std::string(u->scheme()) + ":"},
      {"username", std::string(u->username())},
      {"password", std::string(u->password())},
      {"host", host},
      {"hostname", std::string(u->host())},
      {"port", port_of(*u)},
      {"pathname", std::string(u->path())},
      {"search", search_of(*u)},
      {"hash", hash_of(*u)},
      {"origin", u->origin()},
  };
  std::string diff;
  // A serialised URL parses back to itself.
  auto again = url::parse(u->href());
  if (!again || again->href() != u->href()) diff += "href does not parse back to itself; ";
  for (const auto& [key, actual] : fields) {
    if (!entry.contains(key)) continue;
    const std::string expected = entry[key];
    if (actual != expected) diff += std::string(key) + ": got \"" + actual + "\", expected \"" + expected + "\"; ";
  }
  return diff;
}

void check_all(const char* name, size_t at_least) {
  const auto data = load_data(name);
  ASSERT_TRUE(data.is_array()) << name;
  size_t entries = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // section comments
    ++entries;
    const std::string input = entry["input"];
    std::string diff = check_entry(entry);
    bool excepted = known_exceptions().contains(input);
    if (excepted) {
      EXPECT_FALSE(diff.empty()) << "known exception now passes, remove it from the list: " << input;
    } else {
      EXPECT_TRUE(diff.empty()) << "input \"" << input << "\" base "
                                << (entry["base"].is_null() ? "null" : entry["base"].get<std::string>()) << ": "
                                << diff;
    }
  }
  EXPECT_GE(entries, at_least) << name << " looks truncated";
}

TEST(UrlTestData, EveryEntryParsesAsTheStandardSays) { check_all("urltestdata.json", 600); }

TEST(UrlTestData, FileJavascriptAndMailtoEntries) { check_all("urltestdata-file.json", 120); }

// Empty when the domain came out as the entry expects, otherwise what differed.
std::string check_domain(const nlohmann::json& entry) {
  const std::string input = entry["input"];
  auto u = url::parse("https://" + input + "/x");
  if (entry["output"].is_null()) return u ? "parsed as " + u->href() + ", expected failure" : "";
  const std::string expected = entry["output"];
  if (!u) return "failed, expected " + expected;
  if (u->host() != expected || u->path() != "/x") return "got " + u->href() + ", expected host " + expected;
  return "";
}

// The same rule as above, for this file.
const std::map<std::string, std::string>& known_domain_exceptions() {
  static const std::map<std::string, std::string> rows = {
      // UTS #46 holds every label of a Bidi domain name to the Bidi Rule, so the
      // label "1" fails its first condition; this revision of the data predates that.
      {"1.\u064A", "bidi rule applies to the leading digit label"},
  };
  return rows;
}

// Each domain goes through the host parser the way a page's "https://<domain>/x" would.
TEST(ToAsciiData, DomainsBecomeTheirAsciiForm) {
  const auto data = load_data("toascii.json");
  ASSERT_TRUE(data.is_array());
  size_t entries = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    ++entries;
    const std::string input = entry["input"];
    std::string diff = check_domain(entry);
    if (known_domain_exceptions().contains(input)) {
      EXPECT_FALSE(diff.empty()) << "known exception now passes, remove it from the list: " << input;
    } else {
      EXPECT_TRUE(diff.empty()) << input << ": " << diff;
    }
  }
  EXPECT_GE(entries, 40u);
}

// Why a pattern row, or the matching half of one, is left out: the library
// compiles a constructor string without a base address or options, and tests
// an address given as one string.
std::string pattern_form_left_out(const nlohmann::json& pattern) {
  if (pattern.empty()) return "pattern with no arguments";
  if (!pattern[0].is_string()) return "pattern given as a dictionary";
  for (size_t k = 1; k < pattern.size(); ++k) {
    if (pattern[k].is_string()) return "pattern with a base address";
    if (pattern[k].is_object()) return "pattern with options";
  }
  return "";
}

std::string input_form_left_out(const nlohmann::json& inputs) {
  if (inputs.size() != 1) return "input with a base address";
  if (!inputs[0].is_string()) return "input given as a dictionary";
  return "";
}

// Empty when the row passes, otherwise what differed. The data's expected
// component strings and groups are not compared: the library exposes neither.
std::string check_pattern_row(const nlohmann::json& row, std::map<std::string, size_t>& left_out) {
  const std::string text = row["pattern"][0];
  auto pattern = url::Pattern::try_compile(text);
  bool expect_error = row.contains("expected_obj") && row["expected_obj"] == "error";
  if (expect_error) return pattern ? "compiled, expected an error" : "";
  if (!pattern) return "refused: " + pattern.error();
  if (!row.contains("inputs")) return "";
  std::string reason = input_form_left_out(row["inputs"]);
  if (!reason.empty()) {
    ++left_out["matching: " + reason];
    return "";
  }
  const std::string input = row["inputs"][0];
  bool expected = row.contains("expected_match") && row["expected_match"].is_object();
  if (pattern->test(input) != expected) return std::string(expected ? "did not match " : "matched ") + input;
  return "";
}

TEST(UrlPatternTestData, ConstructorStringRowsCompileAndMatchAsTheStandardSays) {
  const auto data = load_data("urlpatterntestdata.json");
  ASSERT_TRUE(data.is_array());
  std::map<std::string, size_t> left_out;
  size_t checked = 0;
  for (const auto& row : data) {
    std::string reason = pattern_form_left_out(row["pattern"]);
    if (!reason.empty()) {
      ++left_out[reason];
      continue;
    }
    ++checked;
    std::string diff = check_pattern_row(row, left_out);
    EXPECT_TRUE(diff.empty()) << "pattern \"" << row["pattern"][0].get<std::string>() << "\": " << diff;
  }
  std::cout << "URL Pattern data: " << checked << " of " << data.size() << " rows checked\n";
  for (const auto& [why, count] : left_out) std::cout << "  left out, " << why << ": " << count << "\n";
  EXPECT_GE(checked, 50u) << "the data looks truncated";
}

}  // namespace
