/*
 * Turns a few values, such as a compose file, a container name or a folder, into argument vectors
 * with one element per argument. The docker side stops at the arguments, without the program name.
 * For func, both command builders go through func_command, which resolves the program, puts it
 * ahead of the arguments and sets the working directory; each then adds its own environment
 * entries. Nothing is started here and no state is kept between calls.
 */
#include "services/tool_commands.h"

#include "services/runtime_manager.h"

namespace services::tool_commands {

std::vector<std::string> docker_version_args() { return {"--version"}; }
std::vector<std::string> docker_info_args() { return {"info"}; }

// --remove-orphans also removes containers of services the file no longer names, and --timeout 10
// gives containers ten seconds to stop before docker kills them.
std::vector<std::string> compose_clean_down_args(const std::filesystem::path& compose_file) {
  return {"compose", "-f", compose_file.string(), "down", "--volumes", "--remove-orphans", "--timeout", "10"};
}

std::vector<std::string> compose_down_args(const std::filesystem::path& compose_file, bool volumes) {
  std::vector<std::string> args{"compose", "-f", compose_file.string(), "down"};
  if (volumes) args.emplace_back("--volumes");
  return args;
}

std::vector<std::string> compose_up_args(const std::filesystem::path& compose_file) {
  return {"compose", "-f", compose_file.string(), "up"};
}

// With -f docker kills a container that is still running before removing it, so no separate stop
// is needed.
std::vector<std::string> container_rm_args(const std::string& name) { return {"rm", "-f", name}; }

std::vector<std::string> container_run_args(const std::string& name, const std::vector<PortMap>& ports,
                                            const std::vector<std::string>& env, const std::string& image) {
  std::vector<std::string> args{"run", "-d", "--name", name};
  for (const auto& p : ports) {
    args.emplace_back("-p");
    args.push_back("127.0.0.1:" + std::to_string(p.host) + ":" + std::to_string(p.container));
  }
  for (const auto& e : env) {
    args.emplace_back("-e");
    args.push_back(e);
  }
  // The image must follow the options: docker takes whatever comes after it as the command to run
  // inside the container.
  args.push_back(image);
  return args;
}

std::vector<std::string> func_start_args() { return {"start"}; }
std::vector<std::string> func_java_host_start_args(int port) {
  return {"host", "start", "--port", std::to_string(port)};
}
std::vector<std::string> func_version_args() { return {"--version"}; }

namespace {

proc::Command func_command(std::vector<std::string> args, const std::filesystem::path& cwd,
                           const runtime_manager::ToolRoots& roots = runtime_manager::default_roots()) {
  proc::Command cmd;
  cmd.argv.push_back(runtime_manager::resolve_tool("func", roots));
  for (auto& a : args) cmd.argv.push_back(std::move(a));
  cmd.cwd = cwd;
  return cmd;
}

}  // namespace

proc::Command func_start(const std::filesystem::path& app_dir) {
  return func_start(app_dir, runtime_manager::default_roots());
}

proc::Command func_start(const std::filesystem::path& app_dir, const runtime_manager::ToolRoots& roots) {
  proc::Command cmd = func_command(func_start_args(), app_dir, roots);
  // The host's log texts we recognise are the untranslated ones.
  cmd.env_set["LC_ALL"] = "C";
  cmd.env_set["LANG"] = "C";
  return cmd;
}

proc::Command func_java_host_start(const std::filesystem::path& build_dir,
                                   const std::optional<std::filesystem::path>& java_home, int port,
                                   const runtime_manager::ToolRoots& roots) {
  proc::Command cmd = func_command(func_java_host_start_args(port), build_dir, roots);
  // When no JDK was found the command gets no JAVA_HOME entry at all, rather than an empty one.
  if (java_home) cmd.env_set["JAVA_HOME"] = java_home->string();
  return cmd;
}

}  // namespace services::tool_commands
