// Downloads of every view: saved only into the user's Downloads folder, under a name that replaces no file, each
// one named in the run log. Main thread.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "host/backends/gtk/shell_gtk.h"
#include "host/shell/run_log.h"

namespace plink::gtk {
namespace {

namespace fs = std::filesystem;

void log_download(gpointer data, const std::string& message) {
  if (App* app = shell_of(data)->app()) log_line(*app, message);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ignored;
  return fs::weakly_canonical(a, ignored) == fs::weakly_canonical(b, ignored);
}

// The XDG Downloads folder; ~/Downloads when the configuration names none or names HOME itself (WebKit's own
// default would then be HOME). Created when missing. None, with the reason, when it can't hold a file.
std::optional<fs::path> downloads_folder(std::string& why) {
  const fs::path home = g_get_home_dir();
  const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  fs::path folder = named && *named && !same_folder(named, home) ? fs::path(named) : home / "Downloads";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    why = folder.string() + ": " + error.message();
    return std::nullopt;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    why = folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return folder;
}

// The suggested name's last component (the engine already cleaned it), numbered until no file has it.
fs::path free_name(const fs::path& folder, const char* suggested) {
  fs::path name = fs::path(suggested ? suggested : "").filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  fs::path candidate = folder / name;
  std::error_code ignored;
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ignored)); ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  std::string why;
  std::optional<fs::path> folder = downloads_folder(why);
  if (!folder) {
    log_download(data, "download cancelled, no usable Downloads folder: " + why);
    webkit_download_cancel(download);
    return TRUE;
  }
  fs::path target = free_name(*folder, suggested);
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (!uri) {
    log_download(data, "download cancelled, no file name for " + target.string());
    webkit_download_cancel(download);
    return TRUE;
  }
  // A file made in the meantime under the same name fails the download; it is never replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  log_download(data, "download saved as " + target.string());
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  log_download(data, std::string("download failed: ") + (destination ? destination : "") + ": " + error->message);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
}

}  // namespace

void GtkShell::add_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
}

}  // namespace plink::gtk
