// The image commands. Pictures are decoded on the blocking pool and land in
// the caller's resource table on the main thread, if its window still lives.
// A page loads files by path only from the application's own folders: never
// a way into the user's files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "images.hpp"
#include "main_thread.hpp"

namespace fw::detail {
namespace {

// Moves the pixels into a shared Image that the table holds; the id given back is what the page
// later sends to name it.
Json image_id(ResourceTable& table, Rgba picture) { return table.add(std::make_shared<Image>(std::move(picture))); }

// Hands the decoded picture to the window's table back on the main thread.
void land(std::shared_ptr<WindowState> window, Resolver resolver, Result<Rgba> picture) {
  // Both values sit behind shared pointers, so copying the posted closure copies neither the
  // resolver nor the pixels.
  auto held = std::make_shared<Resolver>(std::move(resolver));
  auto result = std::make_shared<Result<Rgba>>(std::move(picture));
  post_to_main([window = std::move(window), held, result] {
    if (!*result) return held->reject(result->error());
    // A window that is closing but not yet gone gets its own message; one already gone goes on to
    // the lookup, where a null table means it has been closed.
    if (window->closing && !window->gone) return held->reject(kWindowClosing);
    ResourceTable* table = resources_of(window);
    if (!table) return held->reject("window not found: it has been closed");
    held->resolve(image_id(*table, std::move(**result)));
  });
}

// Runs `job` on the blocking pool. The window is settled before that, so a call without one is
// refused without decoding anything. The resolver moves into the completion, so the caller must
// not answer through `call` afterwards.
void decode_later(Invoke& call, std::move_only_function<Result<Rgba>()> job) {
  auto window = calling_window(call);
  if (!window) return call.resolver.reject(window.error());
  Runtime::shared().spawn_blocking<Result<Rgba>>(
      std::move(job), [window = *window, resolver = std::move(call.resolver)](Result<Result<Rgba>> done) mutable {
        // Two results are nested here: the outer error means the pool could not run the job, the
        // inner one that the job itself failed. They are flattened into one for land().
        land(std::move(window), std::move(resolver), done ? std::move(*done) : std::unexpected(done.error()));
      });
}

// Each step runs only if the one before it succeeded and otherwise passes its error on, so the
// page hears of the first thing wrong. A width or height left out is no error to opt_u64 and is
// caught separately.
void image_new(Invoke& call) {
  auto width = args::opt_u64(call, "width");
  auto height = width ? args::opt_u64(call, "height") : std::unexpected(width.error());
  auto pixels = height ? res_args::bytes(call, "rgba", size_t(kMaxImagePixels) * 4) : std::unexpected(height.error());
  if (!pixels) return call.resolver.reject(pixels.error());
  if (!*width || !*height) return call.resolver.reject("an image needs a width and a height");
  auto picture = rgba_image(std::move(*pixels), **width, **height);
  auto table = picture ? caller_resources(call) : std::unexpected(picture.error());
  settle(call, table ? Result<Json>(image_id(**table, std::move(*picture))) : std::unexpected(table.error()));
}

void image_from_bytes(Invoke& call) {
  auto bytes = res_args::bytes(call, "bytes", kMaxEncodedImage);
  if (!bytes) return call.resolver.reject(bytes.error());
  // The job owns the bytes, since it runs after this function has returned.
  decode_later(call, [bytes = std::move(*bytes)] { return decode_image(bytes); });
}

// Reads a regular file that is no link, at most the size an image may have.
Result<std::vector<uint8_t>> read_image_file(const std::string& path) {
  // O_NOFOLLOW refuses a link that took the file's name after the path was resolved. O_NONBLOCK
  // keeps the open from waiting for a writer when the name is a FIFO, which the S_ISREG test can
  // only rule out afterwards.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected("the image file cannot be opened");
  std::vector<uint8_t> bytes;
  struct stat info {};
  Result<std::vector<uint8_t>> out = std::unexpected("the image path is not a regular file");
  // Asks the open descriptor, not the path, so the file that is checked is the one that is read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (uint64_t(info.st_size) > kMaxEncodedImage) {
      out = std::unexpected("the image file is larger than the framework takes");
    } else {
      bytes.resize(size_t(info.st_size));
      size_t got = 0;
      while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += size_t(n);
      }
      // A file that shrank after fstat ends the loop early and the buffer is cut to what arrived;
      // one that grew is read up to the size checked above.
      bytes.resize(got);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

void image_from_path(Invoke& call) {
  auto path = args::c_string(call, "path");
  if (!path) return call.resolver.reject(path.error());
  // The path and the folders are captured by value, because resolving, reading and decoding all
  // happen on the pool.
  decode_later(call, [path = std::move(*path), roots = own_directories(call.app->context.config.identifier)]()
                         -> Result<Rgba> {
    auto real = resolve_own_path(path, roots);
    auto bytes = real ? read_image_file(*real) : std::unexpected(real.error());
    if (!bytes) return std::unexpected(bytes.error());
    return decode_image(*bytes);
  });
}

// The shared pointer keeps the image alive for the caller even if its id is closed meanwhile.
Result<std::shared_ptr<Image>> image_arg(const Invoke& call) {
  auto id = res_args::id(call);
  auto table = id ? caller_resources(call) : std::unexpected(id.error());
  if (!table) return std::unexpected(table.error());
  return (*table)->get<Image>(*id);
}

void image_rgba(Invoke& call) {
  auto image = image_arg(call);
  settle(call, image ? Result<Json>(Json((*image)->rgba.pixels)) : std::unexpected(image.error()));
}

void image_size(Invoke& call) {
  auto image = image_arg(call);
  settle(call, image ? Result<Json>(Json{{"width", (*image)->rgba.width}, {"height", (*image)->rgba.height}})
                     : std::unexpected(image.error()));
}

constexpr Builtin kImageCommands[] = {
    {"new", image_new},   {"from_bytes", image_from_bytes}, {"from_path", image_from_path},
    {"rgba", image_rgba}, {"size", image_size},
};

}  // namespace

// Has three outcomes: an error, a null pointer when the page gave no image, or the image. Callers
// must test for null as well as for failure.
Result<std::shared_ptr<Image>> opt_image_arg(const Invoke& call, std::string_view key) {
  auto id = res_args::opt_id(call, key);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::shared_ptr<Image>();
  auto table = caller_resources(call);
  if (!table) return std::unexpected(table.error());
  return (*table)->get<Image>(**id);
}

// Compares text only, so both paths must be resolved first, as resolve_own_path does.
bool within_directory(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  if (root.empty() || !root.starts_with('/') || !path.starts_with(root)) return false;
  // The character after the root must be a slash: "/a/app" holds "/a/app/x.png" but not
  // "/a/apple/x.png". The root "/" is let through by itself, since its slash is already part of
  // the match.
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

// The identifier becomes a single folder name under each base. An empty one, a dot name or one
// with a slash would name the base itself or some other place, so it yields no folders, and
// resolve_own_path then refuses every path.
std::vector<std::string> own_directories(const std::string& identifier) {
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..")
    return {};
  std::vector<std::string> roots;
  for (const char* base : {g_get_user_config_dir(), g_get_user_data_dir(), g_get_user_cache_dir()}) {
    GChars dir(g_build_filename(base, identifier.c_str(), nullptr));
    roots.emplace_back(dir.get());
  }
  return roots;
}

Result<std::string> resolve_own_path(const std::string& path, std::span<const std::string> roots) {
  if (!path.starts_with('/')) return std::unexpected("an image path must be absolute");
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return std::unexpected("the image file cannot be opened");
  for (const std::string& root : roots) {
    char real_root[PATH_MAX];
    // Both sides are resolved, so links and ".." are gone before the comparison. A folder that
    // does not exist yet fails realpath and is passed over.
    if (::realpath(root.c_str(), real_root) && within_directory(real, real_root)) return std::string(real);
  }
  return std::unexpected("images are loaded by path only from the application's own folders");
}

// Gives an error, not a rejection, when the caller has no table or the picture is malformed;
// default_window_icon then sends the picture itself.
Result<uint64_t> add_image_resource(const Invoke& call, const Icon& icon) {
  auto picture = rgba_image(icon.rgba, icon.width, icon.height);
  auto table = picture ? caller_resources(call) : std::unexpected(picture.error());
  if (!table) return std::unexpected(table.error());
  return (*table)->add(std::make_shared<Image>(std::move(*picture)));
}

void register_image_commands(Builtins& builtins) { builtins.add("image", kImageCommands); }

}  // namespace fw::detail
