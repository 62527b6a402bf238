#include "host/backends/posix/posix_os.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/backends/posix/single_instance_posix.h"
#include "tests/support/temp_folder.h"

namespace plink {
namespace {

using ::testing::ElementsAre;

constexpr char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST(PosixRegistry, WindowsVersionKeyComesFromTheSystem) {
  auto os = make_posix_os();
  auto key = os->open_registry_key(RegistryRoot::kLocalMachine, "software\\microsoft\\WINDOWS NT\\currentversion",
                                   registry_access::kRead);
  ASSERT_TRUE(key.ok()) << key.failure().text;

  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  auto build = read_registry_string(*os, *key, "CurrentBuildNumber");
  ASSERT_TRUE(build.ok());
  EXPECT_EQ(*build, name.release);
  EXPECT_EQ(os->query_registry_value(*key, "CurrentBuildNumber")->type, registry_type::kSz);

  std::ifstream in("/etc/os-release");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto release = parse_os_release(text);
  auto product = read_registry_string(*os, *key, "ProductName");
  ASSERT_EQ(product.ok(), release.count("PRETTY_NAME") == 1);
  if (product.ok()) {
    EXPECT_EQ(*product, release["PRETTY_NAME"]);
  }
  auto display = read_registry_string(*os, *key, "DisplayVersion");
  ASSERT_EQ(display.ok(), release.count("VERSION_ID") == 1);
  if (display.ok()) {
    EXPECT_EQ(*display, release["VERSION_ID"]);
  }

  auto missing = os->query_registry_value(*key, "EditionID");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().code, hresult::kFileNotFound);

  // Read-only: no value of it can be changed.
  auto set = os->set_registry_value(*key, "ProductName", registry_string_value("x"));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.failure().code, hresult::kAccessDenied);
  EXPECT_EQ(os->delete_registry_value(*key, "ProductName").failure().code, hresult::kAccessDenied);
  os->close_registry_key(*key);
  EXPECT_FALSE(os->query_registry_value(*key, "ProductName").ok());
}

TEST(PosixRegistry, EveryOtherKeyIsAbsentAndWritesAreDenied) {
  auto os = make_posix_os();
  struct Case {
    RegistryRoot root;
    const char* path;
  };
  const Case absent[] = {
      {RegistryRoot::kLocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients"},
      {RegistryRoot::kCurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {RegistryRoot::kCurrentUser, kVersionKey},
      {RegistryRoot::kLocalMachine, "SOFTWARE\\Microsoft\\Windows NT"},
  };
  for (const Case& c : absent) {
    SCOPED_TRACE(c.path);
    auto key = os->open_registry_key(c.root, c.path, registry_access::kRead);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.failure().code, static_cast<std::int32_t>(0x80070002u));
    EXPECT_EQ(os_error_text(key.failure()), "No such file or directory (os error -2147024894)");
    auto created = os->create_registry_key(c.root, c.path, registry_access::kWrite);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.failure().code, hresult::kAccessDenied);
  }
  auto writable = os->open_registry_key(RegistryRoot::kLocalMachine, kVersionKey, registry_access::kWrite);
  ASSERT_FALSE(writable.ok());
  EXPECT_EQ(writable.failure().code, hresult::kAccessDenied);
}

TEST(ParseOsRelease, QuotingAndComments) {
  auto values = parse_os_release(
      "# comment\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "VERSION_ID='12'\n"
      "ID=debian\n"
      "NAME=\"say \\\"hi\\\" \\$HOME\"\n"
      "  \n"
      "BROKEN\n");
  EXPECT_EQ(values["PRETTY_NAME"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(values["VERSION_ID"], "12");
  EXPECT_EQ(values["ID"], "debian");
  EXPECT_EQ(values["NAME"], "say \"hi\" $HOME");
  EXPECT_EQ(values.count("BROKEN"), 0u);
  EXPECT_EQ(values.size(), 4u);
}

TEST(PosixOs, FoldersProgramAndInstallerStart) {
  auto os = make_posix_os();
  EXPECT_EQ(os->known_folder(KnownFolder::kLocalAppData).value(), std::filesystem::path(g_get_user_data_dir()));
  EXPECT_EQ(os->known_folder(KnownFolder::kRoamingAppData).value(), std::filesystem::path(g_get_user_config_dir()));
  auto exe = os->executable_path();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->filename(), "plink_posix_test");
  auto args = os->command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(std::filesystem::path(args[0]).filename(), "plink_posix_test");
  // No handler exists for NSIS or MSI packages here: "no application is associated".
  EXPECT_EQ(os->shell_execute("/tmp/vimbalaPlink_0.3.0_x64-setup.exe", "/P /R"), 31);
  EXPECT_EQ(os->system_error_text(5), "Permission denied");
  EXPECT_EQ(os->system_metric(SystemMetric::kIconWidth), 32);
}

TEST(PosixOs, EmbeddedIconDecodesToRgba) {
  auto os = make_posix_os();
  auto icon = os->load_icon_resource(32, 32);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);

  // ImageMagick's decode of the same file is the reference.
  std::filesystem::path png = PLINK_ICON_PNG;
  std::string command = "convert '" + png.string() + "' -depth 8 rgba:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::uint8_t> expected;
  std::uint8_t chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) expected.insert(expected.end(), chunk, chunk + n);
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(icon->rgba, expected);

  auto larger = os->load_icon_resource(48, 48);
  ASSERT_TRUE(larger.has_value());
  EXPECT_EQ(larger->rgba.size(), 48u * 48u * 4u);
}

TEST(HandOverText, SplitsFolderAndArguments) {
  std::vector<std::string> args;
  std::string cwd;
  static constexpr char kText[] = "/home/u|/opt/vimbalaplink|--x|\0ignored";
  parse_hand_over(std::string_view(kText, sizeof kText - 1), args, cwd);
  EXPECT_EQ(cwd, "/home/u");
  EXPECT_THAT(args, ElementsAre("/opt/vimbalaplink", "--x", ""));
  parse_hand_over("/", args, cwd);
  EXPECT_EQ(cwd, "/");
  EXPECT_TRUE(args.empty());
}

// A unique guard per test run, so that runs and tests do not meet.
std::string test_identifier(const char* name) { return std::string("com.tavrin.pc.test-") + name + "-" + std::to_string(getpid()); }

// The guard's files, and the folder of its own that it made outside the runtime folder.
void remove_guard(const std::string& identifier) {
  std::filesystem::path socket = single_instance_socket_path(identifier);
  std::filesystem::remove(socket);
  std::filesystem::remove(single_instance_lock_path(identifier));
  if (socket.parent_path().filename().string().starts_with(identifier)) std::filesystem::remove(socket.parent_path());
}

struct Received {
  bool done = false;
  std::vector<std::string> args;
  std::string cwd;
};

// In a forked child: asks for the guard from another folder; exits 0 when it handed over.
pid_t launch_later_instance(const std::string& identifier) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir("/tmp") != 0) _exit(3);
    auto os = make_posix_os();
    InstanceRole role = os->acquire_single_instance(identifier, [](std::vector<std::string>, std::string) {});
    _exit(role == InstanceRole::kHandedOver ? 0 : 1);
  }
  return pid;
}

void expect_hand_over(const std::string& identifier, Os& first, Received& received) {
  pid_t child = launch_later_instance(identifier);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the later instance did not hand over";
  // The first instance hears of it on its main context.
  while (!received.done) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(received.cwd, "/tmp");
  EXPECT_EQ(received.args, first.command_line());
}

TEST(SingleInstance, LaterInstanceHandsOverToTheFirst) {
  std::string id = test_identifier("handover");
  auto first = make_posix_os();
  Received received;
  auto role = first->acquire_single_instance(id, [&](std::vector<std::string> args, std::string cwd) {
    received = {true, std::move(args), std::move(cwd)};
  });
  ASSERT_EQ(role, InstanceRole::kFirst);
  expect_hand_over(id, *first, received);

  // A second later launch is heard as well.
  received = {};
  expect_hand_over(id, *first, received);
  remove_guard(id);
}

TEST(SingleInstance, StaleSocketOfACrashedInstanceIsTakenOver) {
  std::string id = test_identifier("stale");
  std::filesystem::path path = single_instance_socket_path(id);
  std::filesystem::create_directories(path.parent_path());
  // A socket file that nobody listens on any more.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));

  auto first = make_posix_os();
  Received received;
  ASSERT_EQ(first->acquire_single_instance(id, [&](std::vector<std::string> args, std::string cwd) {
    received = {true, std::move(args), std::move(cwd)};
  }),
            InstanceRole::kFirst);
  expect_hand_over(id, *first, received);
  remove_guard(id);
}

// A variable of the environment set for one scope, restored after; none unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool abstract_name_bound(const std::string& name) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  while (std::getline(in, line)) {
    if (line.ends_with(" @" + name)) return true;
  }
  return false;
}

// Wherever the runtime folder points, the guard holds: a later launch hands over to the first, found at the
// first place that works for both.
TEST(SingleInstance, HoldsWhereverTheRuntimeFolderPoints) {
  plink::testing::TempFolder root("plink-guard-");
  const std::filesystem::path base = root.path();
  const std::string uid = std::to_string(getuid());
  std::ofstream(base / "a-file") << "not a folder";
  const std::string unusable = (base / "a-file" / "runtime").string();
  std::filesystem::path long_runtime = base;
  while (long_runtime.native().size() < 153) long_runtime /= "runtime-folder-of-a-long-path";
  std::filesystem::create_directories(long_runtime);
  std::filesystem::create_directories(base / "tmp-open");
  std::filesystem::create_directories(base / "cache");
  std::filesystem::create_directories(base / "tmp");

  struct Case {
    const char* name;
    std::optional<std::string> runtime, cache, tmp;
    const char* lands;  // the folder under `base` that holds the socket; empty: the abstract namespace
  } cases[] = {
      {"runtime folder unusable", unusable, (base / "cache").string(), (base / "tmp").string(), "cache"},
      {"runtime folder too long for a socket", long_runtime.string(), (base / "cache").string(),
       (base / "tmp").string(), "cache"},
      {"no runtime folder", std::nullopt, (base / "cache").string(), (base / "tmp").string(), "cache"},
      {"runtime and cache folders unusable", unusable, unusable, (base / "tmp").string(), "tmp"},
      {"no folder at all", unusable, unusable, unusable, ""},
      {"the temporary folder's place open to others", unusable, unusable, (base / "tmp-open").string(), ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Short: the folder of its own holds a socket named from it as well, and both fit in a socket address.
    const std::string id = "p" + std::to_string(n++) + "-" + std::to_string(getpid());
    // A folder of the guard's name that another user may enter: someone could have put a socket there.
    std::filesystem::create_directories(base / "tmp-open" / (id + "-" + uid));
    std::filesystem::permissions(base / "tmp-open" / (id + "-" + uid), std::filesystem::perms::all);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime), cache("XDG_CACHE_HOME", c.cache), tmp("TMPDIR", c.tmp);
    auto first = make_posix_os();
    Received received;
    ASSERT_EQ(first->acquire_single_instance(id, [&](std::vector<std::string> args, std::string cwd) {
      received = {true, std::move(args), std::move(cwd)};
    }),
              InstanceRole::kFirst);
    if (*c.lands) {
      EXPECT_TRUE(std::filesystem::exists(base / c.lands / (id + "-" + uid) / (id + "-si.sock")));
      EXPECT_EQ(std::filesystem::status(base / c.lands / (id + "-" + uid)).permissions(),
                std::filesystem::perms::owner_all);
    } else {
      EXPECT_TRUE(abstract_name_bound(id + "-" + uid + "-si"));
    }
    expect_hand_over(id, *first, received);
  }
}

// One byte from the pipe; false when none comes. The patience only guards against a hang.
bool read_report(int fd, char& c) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 60000) == 1 && read(fd, &c, 1) == 1;
}

// A launch in a forked child, held until the parent closes `go`. It reports 'H' when it handed over;
// as the first instance it reports 'F', then 'A' once every other launch has been heard, and ends
// without removing its socket file, as a crashed instance would.
pid_t launch_held(const std::string& identifier, const int go[2], const int report[2], int others) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(go[1]);
  close(report[0]);
  char c;
  if (read(go[0], &c, 1) != 0) _exit(3);
  auto os = make_posix_os();
  int heard = 0;
  InstanceRole role = os->acquire_single_instance(identifier, [&](std::vector<std::string>, std::string) { ++heard; });
  if (role == InstanceRole::kHandedOver) _exit(write(report[1], "H", 1) == 1 ? 0 : 4);
  if (write(report[1], "F", 1) != 1) _exit(4);
  while (heard < others) g_main_context_iteration(nullptr, TRUE);
  _exit(write(report[1], "A", 1) == 1 ? 0 : 4);
}

// Runs one round of `launches` launches released together; the number of first instances, or -1 when
// a launch went silent or failed.
int race_round(const std::string& identifier, int launches) {
  int go[2], report[2];
  if (pipe(go) != 0 || pipe(report) != 0) return -1;
  std::vector<pid_t> children;
  for (int i = 0; i < launches; ++i) children.push_back(launch_held(identifier, go, report, launches - 1));
  close(go[0]);
  close(report[1]);
  close(go[1]);  // releases them all at once
  // Each launch reports its role; a single first instance's 'A' may come before the last 'H'.
  int firsts = 0, roles = 0;
  bool all_heard = false, silent = false;
  while (!silent && (roles < launches || (firsts == 1 && !all_heard))) {
    char c = 0;
    silent = !read_report(report[0], c);
    firsts += c == 'F';
    roles += c == 'F' || c == 'H';
    all_heard = all_heard || c == 'A';
  }
  if (silent || firsts != 1) {
    for (pid_t child : children) kill(child, SIGKILL);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    silent = silent || (firsts == 1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0));
  }
  close(report[0]);
  return silent ? -1 : firsts;
}

struct Race {
  int launches;
  int rounds;
};

class SingleInstanceRace : public ::testing::TestWithParam<Race> {};

// Each round after the first starts over the socket file that the last first instance left behind.
TEST_P(SingleInstanceRace, LaunchesReleasedTogetherYieldOneFirstInstance) {
  const Race race = GetParam();
  std::string id = test_identifier(("race" + std::to_string(race.launches)).c_str());
  for (int round = 0; round < race.rounds; ++round) {
    int firsts = race_round(id, race.launches);
    ASSERT_EQ(firsts, 1) << "round " << round << " of " << race.launches << " launches (-1: a launch went silent or failed)";
  }
  remove_guard(id);
}

INSTANTIATE_TEST_SUITE_P(Launches, SingleInstanceRace, ::testing::Values(Race{2, 300}, Race{8, 100}),
                         [](const auto& round) { return std::to_string(round.param.launches); });

}  // namespace
}  // namespace plink
