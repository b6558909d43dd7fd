// Program start-up: configuration, command-line road, WebKitGTK switches,
// start address, title, and the event loop.
#include <glib.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "detail/startup.hpp"
#include "locale.hpp"
#include "sys/sys.hpp"
#include "velto/app_context.hpp"
#include "velto/build_settings.hpp"
#include "velto/shell.hpp"
#include "velto/shell_rules.hpp"
#include "velto/signin.hpp"

namespace velto {
namespace detail {
namespace {

// Start-up failures end the process the way an unrecovered fault does.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit skips stdio clean-up, atexit handlers and static destructors, so the message is flushed
  // by hand first.
  std::fflush(stderr);
  std::_Exit(101);
}

// Lives on the stack of build_context_on_large_stack. The worker writes it and the creator reads
// it after the join, so it needs no lock. An empty context is the sign of failure; failure only
// adds the reason.
struct ContextJob {
  std::function<fw::AppContext()> make;
  std::optional<fw::AppContext> context;
  std::string failure;
};

void* run_context_thread(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  // An exception that left a thread's start routine would end the process through std::terminate,
  // so both handlers turn it into text for the creator.
  try {
    job.context = job.make();
  } catch (const std::exception& e) {
    job.failure = e.what();
  } catch (...) {
    job.failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

fw::AppContext build_context_on_large_stack(std::function<fw::AppContext()> make) {
  ContextJob job{std::move(make), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, run_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno, so err itself is what gets
  // translated.
  if (err != 0) fatal("unable to create thread with 8MiB stack: " + sys::os_error_text(err));
  pthread_setname_np(thread, "fw-context");
  pthread_join(thread, nullptr);
  // The join above makes the worker's writes visible here and keeps job alive for as long as the
  // worker uses it.
  if (!job.context) {
    std::string line = "generated application context panicked during creation";
    // A reason that spans several lines is left out, which keeps the report to a single line.
    if (!job.failure.empty() && job.failure.find('\n') == std::string::npos)
      line += ": " + job.failure;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace detail

namespace {

std::vector<std::string> read_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    if (!g_utf8_validate(argv[i], -1, nullptr))
      detail::fatal("process argument " + std::to_string(i) + " is not valid UTF-8");
    args.emplace_back(argv[i]);
  }
  return args;
}

// Must run before anything of GTK or WebKit starts: WebKitGTK reads them once.
void set_env_flag_unless_present(const char* name) {
  // A variable that is present but empty also counts as set, so a user can override the "1" with
  // any value.
  if (std::getenv(name) != nullptr) return;
  if (setenv(name, "1", 1) != 0)
    detail::fatal(std::string("failed to set environment variable ") + name +
                  "=1: " + sys::last_os_error());
}

fw::AppContext build_context() {
  // The closure is mutable because it moves its table out, so it is good for one call.
  return detail::build_context_on_large_stack(
      [table = make_embedded_assets()]() mutable { return build_app_context(std::move(table)); });
}

}  // namespace

// Does not return: every path that reaches the end leaves through _Exit.
void shell_main(int argc, char** argv) {
  fw::AppContext context = build_context();

  const std::vector<std::string> args = read_arguments(argc, argv);
  const auto flags = rules::find_signin_flags(args);
  if (flags.any()) signin::run_signin_cli(flags.signout, flags.state);

  set_env_flag_unless_present("WEBKIT_DISABLE_DMABUF_RENDERER");
  set_env_flag_unless_present("WEBKIT_DISABLE_COMPOSITING_MODE");

  std::string start_address = rules::choose_start_address(args, START_URL);
  std::string title = ui_language_and_title();

  fw::Builder builder;
  builder.invoke_handler(invoke_handler);
  // Both strings are moved out when the callback runs, so it can hand them over once.
  builder.setup([title = std::move(title), start = std::move(start_address)](fw::App& app) mutable {
    return setup_shell(app, std::move(title), std::move(start));
  });
  auto app = builder.build(std::move(context));
  if (!app) detail::fatal("error while running velto desktop shell: " + app.error());

  detail::end_loop_on_signals(*app);
  const int code = fw::run(*app);
  // A hanging engine or a pending pkexec prompt must not outlive the shell.
  sys::end_waited_children();
  signin::release_locks_before_exit();
  // Null flushes all open output streams, which _Exit would not do.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velto
