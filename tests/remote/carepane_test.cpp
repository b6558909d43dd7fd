// In the carepane build every engine command is refused, engine or not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "answer.hpp"
#include "sys/sys.hpp"
#include "velto/remote.hpp"

namespace {

namespace fs = std::filesystem;
using namespace command_test;

TEST(CarepaneBuild, RefusesEveryEngineCommand) {
  // An engine beside the test program, where the shell would find one first.
  const fs::path engine = sys::current_exe()->parent_path() / "engine" / "veltoremotedesktop";
  fs::create_directories(engine.parent_path());
  std::ofstream(engine) << "#!/bin/sh\necho '{\"service\":true}'\n";
  ::chmod(engine.c_str(), 0755);

  const Answer refused{400, R"("not the remote-desktop app")"};

  EXPECT_EQ(answer_of("velto_rd_info", velto::remote::velto_rd_info), refused);
  EXPECT_EQ(answer_of("velto_rd_start", velto::remote::velto_rd_start), refused);
  EXPECT_EQ(answer_of("velto_rd_new_password", velto::remote::velto_rd_new_password), refused);
  EXPECT_EQ(invoke("velto_rd_set_password", {{"password", "longenough"}},
                   velto::remote::velto_rd_set_password),
            refused);
  fs::remove_all(engine.parent_path());
}

TEST(CarepaneBuild, ReadsThePasswordBeforeTheBuildCheck) {
  for (const fw::Json& args : {fw::Json::object(), fw::Json{{"password", 12345678}}}) {
    const Answer a = invoke("velto_rd_set_password", args, velto::remote::velto_rd_set_password);
    EXPECT_EQ(a.status, 400) << args;
    EXPECT_NE(a.json.find("`password`"), std::string::npos) << a.json;
    EXPECT_NE(a.json.find("velto_rd_set_password"), std::string::npos) << a.json;
  }
}

}  // namespace
