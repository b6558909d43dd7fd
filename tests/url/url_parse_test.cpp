// Host normalisation, IPv4 forms and ports: the parser behaviour the shell's
// address checks rely on.
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: must fail
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(u.has_value()) << u->href();
    } else {
      ASSERT_TRUE(u.has_value());
      EXPECT_EQ(u->href(), c.href);
    }
  }
}

TEST(Parse, HostsAreLowerCasedAndMadeAscii) {
  expect_cases({
      {"HTTPS://APP.VELTO.IR/App/Carepane", "https://app.velto.ir/App/Carepane"},
      {"https://App.Velto.Ir", "https://app.velto.ir/"},
      {"https://\xC3\x89XAMPLE.com/", "https://xn--xample-9ua.com/"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"https://exa mple.com/", nullptr},
      {"https://exa%25mple.com/", nullptr},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://[0:0:0:0:0:ffff:7f00:1]/", "https://[::ffff:7f00:1]/"},
      {"https://[1:0:0:2::3:0]/", "https://[1::2:0:0:3:0]/"},
      {"https://[::127.0.0.1]/", "https://[::7f00:1]/"},
      {"https://[::1/", nullptr},
  });
}

// UTS #46 as URLs use it: non-transitional, hyphens and lengths unchecked,
// joiners and bidi rules checked.
TEST(Parse, InternationalDomainNames) {
  expect_cases({
      {"https://\xE2\x98\x83.com/", "https://xn--n3h.com/"},
      {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/"},
      {"https://-x.\xC3\x9F/", "https://-x.xn--zca/"},
      {"https://a\xE2\x80\xA0--/", "https://xn--a---kp0a/"},
      {"https://ab--c.example/", "https://ab--c.example/"},
      {"https://xn--zca.xn--ZCA/", "https://xn--zca.xn--zca/"},
      {"https://\xEF\xBC\xA7\xEF\xBD\x8F.com/", "https://go.com/"},
      {"https://www.foo\xE3\x80\x82" "bar.com/", "https://www.foo.bar.com/"},
      {"https://xn--/", nullptr},
      {"https://xn--ab-/", nullptr},
      {"https://xn--pokxncvks.example/", nullptr},
      {"https://a\xE2\x80\x8C" "b.example/", nullptr},
      {"https://1.\xD7\x90/", nullptr},
      {"https://\xC2\xAD/", nullptr},
  });
}

TEST(Parse, Ipv4InEveryNumericForm) {
  expect_cases({
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0300.0250.1.1/", "http://192.168.1.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://foo.0x4/", nullptr},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://1.2.3.09/", nullptr},
      {"http://foo.09a/", "http://foo.09a/"},
  });
}

TEST(Parse, PortsAndDefaults) {
  expect_cases({
      {"https://app.velto.ir:443/", "https://app.velto.ir/"},
      {"https://app.velto.ir:8443/", "https://app.velto.ir:8443/"},
      {"http://app.velto.ir:80/", "http://app.velto.ir/"},
      {"https://app.velto.ir:80/", "https://app.velto.ir:80/"},
      {"https://app.velto.ir:00443/", "https://app.velto.ir/"},
      {"https://app.velto.ir:65535/", "https://app.velto.ir:65535/"},
      {"https://app.velto.ir:65536/", nullptr},
      {"https://app.velto.ir:44x/", nullptr},
      {"https://app.velto.ir:/", "https://app.velto.ir/"},
  });
  auto u = url::parse("https://app.velto.ir:8443/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->port(), 8443);
  EXPECT_FALSE(url::parse("https://app.velto.ir:443/x")->port().has_value());
}

TEST(Parse, ComponentsAndOrigin) {
  auto u = url::parse("https://user:pw@App.velto.ir:8443/app/./x/../carepane?standalone=1#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "user");
  EXPECT_EQ(u->password(), "pw");
  EXPECT_EQ(u->host(), "app.velto.ir");
  EXPECT_EQ(u->host_kind(), url::HostKind::Domain);
  EXPECT_EQ(u->path(), "/app/carepane");
  EXPECT_EQ(u->query(), "standalone=1");
  EXPECT_EQ(u->fragment(), "top");
  EXPECT_EQ(u->origin(), "https://app.velto.ir:8443");

  struct OriginCase {
    const char* input;
    const char* origin;
    bool opaque_path;
  };
  for (const auto& c : std::vector<OriginCase>{
           {"about:blank", "null", true},
           {"data:text/plain,hi", "null", true},
           {"fw://localhost/index.html", "null", false},
           {"ipc://localhost/velto_app_ready", "null", false},
           {"file:///tmp/x", "null", false},
           {"wss://a.example:443/", "wss://a.example", false},
           {"blob:https://app.velto.ir/uuid", "https://app.velto.ir", true},
       }) {
    SCOPED_TRACE(c.input);
    auto v = url::parse(c.input);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->origin(), c.origin);
    EXPECT_EQ(v->has_opaque_path(), c.opaque_path);
  }
  auto fw = url::parse("fw://localhost/index.html");
  EXPECT_EQ(fw->host(), "localhost");
  EXPECT_EQ(fw->host_kind(), url::HostKind::Opaque);
  EXPECT_EQ(fw->path(), "/index.html");
  EXPECT_EQ(url::parse("about:blank")->path(), "blank");
}

TEST(Parse, RelativeNeedsABase) {
  EXPECT_FALSE(url::parse("/app/carepane"));
  EXPECT_FALSE(url::parse("app.velto.ir"));
  auto u = url::parse("../b?q", "https://app.velto.ir/app/x/y");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://app.velto.ir/app/b?q");
  EXPECT_FALSE(url::parse("x", "not a url"));
}

}  // namespace
