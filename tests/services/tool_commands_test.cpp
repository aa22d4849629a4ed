/*
 * Pins the exact arguments, working folder and environment built for docker and for the func tool.
 * The builders' results are only compared, never run, so neither docker nor a func project is
 * needed. Order matters in every argument list.
 */
#include "services/tool_commands.h"

#include <gtest/gtest.h>

#include "services/local_endpoints.h"
#include "services/runtime_manager.h"

namespace {

namespace tc = services::tool_commands;
using Args = std::vector<std::string>;

TEST(ToolCommandsTest, DockerCallsCarryTheirArgumentsInOrder) {
  const std::filesystem::path file = "/home/u/.vek-runner/sb-emulator/docker-compose.yml";
  const std::string f = file.string();
  struct Case {
    Args got;
    Args expected;
  } cases[] = {
      {tc::docker_version_args(), {"--version"}},
      {tc::docker_info_args(), {"info"}},
      {tc::compose_clean_down_args(file),
       {"compose", "-f", f, "down", "--volumes", "--remove-orphans", "--timeout", "10"}},
      {tc::compose_down_args(file, false), {"compose", "-f", f, "down"}},
      {tc::compose_down_args(file, true), {"compose", "-f", f, "down", "--volumes"}},
      {tc::compose_up_args(file), {"compose", "-f", f, "up"}},
      {tc::container_rm_args("vek-sql-dev"), {"rm", "-f", "vek-sql-dev"}},
      {tc::container_run_args("vek-cosmos-emulator", {{8081, 8081}, {1234, 1234}}, {"A=1", "B=x y"}, "img:latest"),
       {"run", "-d", "--name", "vek-cosmos-emulator", "-p", "127.0.0.1:8081:8081", "-p", "127.0.0.1:1234:1234", "-e",
        "A=1", "-e", "B=x y", "img:latest"}},
      {tc::container_run_args("n", {}, {}, "img"), {"run", "-d", "--name", "n", "img"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ToolCommandsTest, FuncCommandsRunTheResolvedToolInTheirFolderWithTheirEnvironment) {
  // The tool's location differs between machines, so the expected program comes from the same
  // resolver and not from a fixed path.
  const std::string func = services::runtime_manager::resolve_tool("func");
  auto start = tc::func_start("/p/app");
  EXPECT_EQ(start.argv, (Args{func, "start"}));
  EXPECT_EQ(start.cwd, "/p/app");
  EXPECT_EQ(start.env_set, (std::map<std::string, std::string>{{"LANG", "C"}, {"LC_ALL", "C"}}));

  // The default port is expected as the text "7072" below; changing the default means changing
  // that literal too.
  const int port = services::LocalEndpoints{}.java_port;
  auto java = tc::func_java_host_start("/p/function_apps/x/target/azure-functions/x", std::nullopt, port);
  EXPECT_EQ(java.argv, (Args{func, "host", "start", "--port", "7072"}));
  EXPECT_TRUE(java.env_set.empty());
  // JAVA_HOME is set only when a JDK folder is given; with nullopt the environment map stays
  // empty.
  auto with_jdk = tc::func_java_host_start("/b", std::filesystem::path("/usr/lib/jvm/jdk-17"), port);
  EXPECT_EQ(with_jdk.env_set, (std::map<std::string, std::string>{{"JAVA_HOME", "/usr/lib/jvm/jdk-17"}}));
  EXPECT_EQ(tc::func_version_args(), (Args{"--version"}));
}

}  // namespace
