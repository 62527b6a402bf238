/*
 * Tests the update installer path: recognising a payload by its leading bytes, quoting arguments
 * for NSIS and MSI command lines, building the installer command, naming ShellExecute results,
 * parsing a size header, and extracting a zip only when every entry stays inside the target
 * folder. InstallEnv then drives run_update_installer end to end over a fake shell and OS. The
 * payload is written or extracted into a fresh temporary folder, pre-exit clean-up runs, the
 * installer is started, and the fake exit_process throws FakeProcessExit so the test can read the
 * exit code. Failure cases check that nothing was started and that the folder is gone.
 */
#include "host/services/update_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/config/app_context.h"
#include "host/contracts/app.h"
#include "host/services/update_archive.h"
#include "tests/support/temp_folder.h"
#ifndef _WIN32
#include "tests/support/tiny_file_system.h"
#endif

namespace plink {
namespace {

namespace fs = std::filesystem;

// Copies the characters as raw bytes; callers build std::string with an explicit length where the
// bytes must be counted exactly.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PayloadKind, IsRecognisedByTheFirstBytes) {
  // Each payload maps to a kind or to none; a zip signature is found not only at offset zero (PK00
  // before it still counts), while truncated signatures and other PK-prefixed bytes are refused.
  struct Case {
    std::string payload;
    std::optional<PayloadKind> kind;
  } cases[] = {
      {std::string("PK\x03\x04rest", 8), PayloadKind::kZip},
      {std::string("PK\x05\x06", 4), PayloadKind::kZip},
      {std::string("PK\x07\x08", 4), PayloadKind::kZip},
      {std::string("PK00PK\x03\x04", 8), PayloadKind::kZip},
      {"MZ\x90", PayloadKind::kNsis},
      {"MZ", PayloadKind::kNsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", PayloadKind::kMsi},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", std::nullopt},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"PK00PK", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"#!/bin/sh\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = payload_kind(bytes(c.payload));
    // ok() must match whether a kind is expected; the streamed payload names the failing case.
    ASSERT_EQ(kind.ok(), c.kind.has_value()) << c.payload;
    if (c.kind) {
      EXPECT_EQ(*kind, *c.kind);
    } else {
      // Every unrecognised payload, the empty one included, fails with this same message.
      EXPECT_EQ(kind.error(), "invalid updater binary format");
    }
  }
}

TEST(EscapeNsisArg, QuotesAndEscapesAsTheInstallerReadsIt) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"a b/c", R"("a b/c")"},
      {"a\tb", "\"a\tb\""},
      {"/flag", R"("/flag")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(x"y)", R"(x\"y)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(trail\)", R"(trail\)"},
  };
  // The input is streamed so a failing case is named.
  for (const auto& c : cases) EXPECT_EQ(escape_nsis_arg(c.in), c.out) << c.in;
}

// LAUNCHAPPARGS already sits inside quotes, so quoting uses doubled quotes: a b becomes ""a b""
// and an empty argument becomes four quotes. A -key=value argument with a space quotes only the
// part after the first equals sign; one without a leading dash or without an equals sign is quoted
// whole.
TEST(EscapeMsiArg, DoublesQuotesForLaunchAppArgs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("""")"},
      {"plain", "plain"},
      {R"(C:\x\y)", R"(C:\x\y)"},
      {"a b", R"(""a b"")"},
      {R"(say"hi)", R"(""say""""hi"")"},
      {"-key=a b", R"(-key=""a b"")"},
      {"-key=a=b c", R"(-key=""a=b c"")"},
      {"-nokey a", R"(""-nokey a"")"},
      {"key=a b", R"(""key=a b"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_msi_arg(c.in), c.out) << c.in;
}

// Builds an Updater with only the install mode and arguments set, the fields the command-line
// cases vary.
Updater updater_with(InstallMode mode, std::vector<std::string> args) {
  Updater u;
  u.install_mode = mode;
  u.args = std::move(args);
  return u;
}

// NSIS: /P for passive, /S for quiet, /R with either, neither for basic UI, then each argument
// escaped after /ARGS. MSI: msiexec is taken from System32 under the system root when one is
// given, else bare msiexec.exe; the mode maps to /passive, /quiet or /qb+, and the escaped
// arguments are joined with spaces inside LAUNCHAPPARGS, an empty quoted value when there are
// none.
TEST(InstallerCommand, BuildsTheNsisAndMsiCommandLines) {
  const fs::path exe = "/tmp/f/vimbalaPlink-0.2.1-installer.exe";
  const fs::path msi = "/tmp/f/vimbalaPlink-0.2.1-installer.msi";
  struct Case {
    PayloadKind kind;
    InstallMode mode;
    std::vector<std::string> args;
    std::optional<std::string> system_root;
    std::string program, parameters;
  } cases[] = {
      {PayloadKind::kNsis, InstallMode::kPassive, {}, std::nullopt, exe.string(), "/P /UPDATE /R /ARGS"},
      {PayloadKind::kNsis, InstallMode::kPassive, {"a b/c"}, std::nullopt, exe.string(), R"(/P /UPDATE /R /ARGS "a b/c")"},
      {PayloadKind::kNsis, InstallMode::kQuiet, {"-x", ""}, std::nullopt, exe.string(), R"(/S /UPDATE /R /ARGS -x "")"},
      {PayloadKind::kNsis, InstallMode::kBasicUi, {}, std::nullopt, exe.string(), "/UPDATE /ARGS"},
      {PayloadKind::kMsi, InstallMode::kPassive, {}, "C:\\Windows", "C:\\Windows\\System32\\msiexec.exe",
       "/i \"" + msi.string() + R"(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {PayloadKind::kMsi, InstallMode::kQuiet, {"a b", "-k=v w"}, std::nullopt, "msiexec.exe",
       "/i \"" + msi.string() + R"(" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" -k=""v w""")"},
      {PayloadKind::kMsi, InstallMode::kBasicUi, {"x"}, std::nullopt, "msiexec.exe",
       "/i \"" + msi.string() + R"(" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="x")"},
  };
  for (const auto& c : cases) {
    // The installer path is picked by kind so each command names the file with the matching
    // extension.
    auto command = installer_command(c.kind, c.kind == PayloadKind::kMsi ? msi : exe, updater_with(c.mode, c.args),
                                     c.system_root);
    EXPECT_EQ(command.program, c.program);
    EXPECT_EQ(command.parameters, c.parameters);
  }
}

// Named codes get fixed texts, several codes sharing one; 2, 3, 5, 8 and 11 come out as "system
// error N" through the FakeOs passed in; any other code, 4 and -1 included, gets the generic text
// with the number.
TEST(ShellExecuteFailure, NamesEachResultCode) {
  FakeOs os;
  struct Case {
    std::intptr_t code;
    std::string text;
  } cases[] = {
      {0, "the system is out of memory or resources"},
      {2, "system error 2"}, {3, "system error 3"}, {5, "system error 5"}, {8, "system error 8"},
      {11, "system error 11"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"}, {29, "the DDE transaction failed"}, {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {4, "ShellExecuteW failed with code 4"},
      {-1, "ShellExecuteW failed with code -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_execute_failure(os, c.code), c.text) << c.code;
}

// One optional leading plus, then ASCII digits only, up to UINT64_MAX; one past it overflows and
// gives none, as do an empty value, a lone sign, a double plus, a minus, inner spaces, hex and
// non-ASCII bytes.
TEST(AnnouncedSize, AcceptsOnlyAPlainUnsignedDecimal) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"1234", 1234},
      {"+1234", 1234},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
      {"12\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announced_size(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt), c.size)
        << c.header.value_or("(none)");
  }
}

// 299 and 599 fall in the 2xx and 5xx classes yet get the unknown marker, so a known class alone
// yields no phrase.
TEST(ReasonPhrase, GivesTheStandardPhraseOrTheUnknownMarker) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
}

// One entry for make_zip: a name ending in '/' makes a folder, a non-empty symlink makes a link,
// anything else a regular file with content.
struct ZipEntry {
  std::string name;
  std::string content;
  std::string symlink = {};  // non-empty: a link to this target
};

// Writes the entries with libarchive's zip writer into a 1 MiB buffer and trims it to the bytes
// used; failures are reported with EXPECT so the test carries on with what was written.
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
    } else if (e.name.ends_with("/")) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
    // Data is written only for entries with content, which the header sized to match.
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // used counts the bytes written so far; it is read only after closing, once the archive's
  // trailing records are in the buffer.
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

using plink::testing::TempFolder;

// Reads the whole file as bytes, so binary content compares exactly.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Accepted: relative paths, with '.' parts or a trailing folder, that leave something below the
// folder. Refused: empty, rooted with either slash, a drive letter even without a slash, any path
// with a '..' part, and paths that reduce to the folder itself, such as '.', './' or '//'.
TEST(ArchivePaths, StayInsideTheFolderOrAreRefused) {
  for (const char* ok : {"setup.exe", "dir/setup.exe", "./a", "a/./b", "dir/", "dir/."}) {
    EXPECT_TRUE(archive_path_stays_inside(ok)) << ok;
  }
  for (const char* bad : {"", "/etc/passwd", "\\windows\\x", "C:\\x.exe", "c:x", "../x", "a/../../x", "a\\..\\x",
                          "a/..", ".", "./.", "./", ".\\.", "//"}) {
    EXPECT_FALSE(archive_path_stays_inside(bad)) << bad;
  }
}

// Whether a path is a folder itself, not a file or a link in its place.
bool is_plain_folder(const fs::path& p) { return fs::symlink_status(p).type() == fs::file_type::directory; }

TEST(ExtractZipArchive, WritesTheEntriesOfFilesAndFolders) {
  // A folder as a profile beyond ASCII gives it.
  TempFolder t{"plink-解压 目录-"};
  // The output folder exists before extraction; 'sub' is made from the folder entry.
  fs::create_directory(t.path() / "out");
  auto done = extract_zip_archive(make_zip({{"readme.txt", "hello"}, {"sub/", ""}, {"sub/a.bin", "abc"}}),
                                  t.path() / "out");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(t.path() / "out" / "readme.txt"), "hello");
  EXPECT_EQ(read_file(t.path() / "out" / "sub" / "a.bin"), "abc");

  // A zip signature followed by junk must fail, not report an empty extraction as done.
  auto garbage = extract_zip_archive(bytes(std::string("PK\x03\x04garbage", 11)), t.path() / "out");
  EXPECT_FALSE(garbage);
}

TEST(ExtractZipArchive, RefusesEntriesThatLeaveOrReplaceTheFolderAndEveryLinkBeforeWritingAnything) {
  TempFolder t;
  fs::create_directory(t.path() / "sibling");
  // A file beside the output folder: the link chain below aims at it, and its content is checked
  // unchanged at the end.
  std::ofstream(t.path() / "sibling" / "planted.exe") << "MZ planted";
  const std::string outside = "would be extracted outside the updater folder";
  const std::string replaces = "would replace the updater folder";
  const std::string link = "is a link, which an update archive may not hold";
  struct Case {
    std::vector<ZipEntry> entries;
    std::string refused;  // the entry named in the failure
    std::string why;
  } cases[] = {
      {{{"../evil.exe", "MZ"}}, "../evil.exe", outside},
      {{{"ok.txt", "x"}, {"sub/../../evil.exe", "MZ"}}, "sub/../../evil.exe", outside},
      // Forward slashes: on Windows the archive writer turns backslashes into them.
      {{{(t.path() / "abs.exe").generic_string(), "MZ"}}, (t.path() / "abs.exe").generic_string(), outside},
      // The folder itself, as a file, as a folder and as a link to the folder beside it.
      {{{".", "x"}}, ".", replaces},
      {{{"./", ""}}, "./", replaces},
      {{{"ok.txt", "x"}, {"./.", "x"}}, "./.", replaces},
      {{{".", "", "sibling"}}, ".", replaces},
      // Links, even those that point inside: a chain of them leads out.
      {{{"ok.txt", "x"}, {"sub/link", "", "../ok.txt"}}, "sub/link", link},
      {{{"a", "", "."}, {"b", "", "a/.."}, {"setup.exe", "", "b/sibling/planted.exe"}}, "a", link},
      {{{"link", "", "../../evil"}}, "link", link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // Made fresh for each case and removed after it, so no case sees what an earlier one left.
    const fs::path out = t.path() / "out";
    fs::create_directory(out);
    auto refused = extract_zip_archive(make_zip(c.entries), out);
    ASSERT_FALSE(refused);
    // The error names the entry as written in the archive, so './' keeps its slash.
    EXPECT_EQ(refused.error(), "the archive entry `" + c.refused + "` " + c.why);
    // Nothing was written: an entry before the refused one is not extracted either.
    EXPECT_TRUE(is_plain_folder(out));
    // Both checks are needed: a '.' link entry would turn the folder into a link, and an entry
    // before the refused one would leave it non-empty.
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(out);
  }
  EXPECT_FALSE(fs::exists(t.path() / "evil.exe"));
  EXPECT_FALSE(fs::exists(t.path() / "abs.exe"));
  EXPECT_EQ(read_file(t.path() / "sibling" / "planted.exe"), "MZ planted");
}

// One installer run: the fake OS's temp folder is a TempFolder with a non-ASCII name, and the app
// carries a context whose product name the updater section repeats.
struct InstallEnv {
  // A temporary folder as a profile beyond ASCII gives it.
  TempFolder temp{"plink-更新 临时-"};
  FakeShell shell;
  FakeOs os;
  AppContext context;
  App app{shell, os};
  AvailableUpdate update;

  InstallEnv() {
    os.set_temp_dir(temp.path());
    context.product.name = kProductName;
    app.context = &context;
    update.version = "0.2.1";
    update.updater.product_name = kProductName;
    update.updater.install_mode = InstallMode::kPassive;
  }

  // Lists only folders in the temp folder; planted files are not counted, so an empty result means
  // the updater folder was removed.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp.path())) {
      if (e.is_directory()) out.push_back(e.path());
    }
    return out;
  }

  // Runs the installer start; the exit code when the process was ended, none when it failed.
  std::optional<int> run(const std::vector<std::uint8_t>& payload, Status* failure = nullptr,
                         std::optional<std::string> system_root = std::nullopt) {
    // Only SYSTEMROOT is answered, with the given value, so the msiexec path depends only on this
    // argument.
    auto env = [system_root](std::string_view name) -> std::optional<std::string> {
      return name == "SYSTEMROOT" ? system_root : std::nullopt;
    };
    try {
      // The fake exit_process throws FakeProcessExit, so any returned Status, even an ok one,
      // means the process was not ended.
      Status done = run_update_installer(app, update, payload, env);
      if (failure) *failure = done;
      return std::nullopt;
    } catch (const FakeProcessExit& e) {
      return e.code;
    }
  }
};

TEST(RunUpdateInstaller, WritesTheNsisInstallerStartsItAndEndsTheProcess) {
  InstallEnv env;
  env.update.updater.args = {"a b/c"};
  const auto payload = bytes("MZ installer bytes");
  EXPECT_EQ(env.run(payload), 0);

  auto folders = env.folders();
  ASSERT_EQ(folders.size(), 1u);
  // Only the folder name's prefix is fixed by the test: product, version and -updater-.
  EXPECT_EQ(folders[0].filename().string().rfind("vimbalaPlink-0.2.1-updater-", 0), 0u) << folders[0];
  const fs::path installer = folders[0] / "vimbalaPlink-0.2.1-installer.exe";
  EXPECT_EQ(read_file(installer), "MZ installer bytes");

  ASSERT_EQ(env.os.executions().size(), 1u);
  EXPECT_EQ(env.os.executions()[0].program, installer.string());
  EXPECT_EQ(env.os.executions()[0].parameters, R"(/P /UPDATE /R /ARGS "a b/c")");
  // The clean-up is the only shell call, and exit_process 0 is the last OS call, after the one
  // recorded execution.
  EXPECT_EQ(env.shell.calls(), std::vector<std::string>{"run_pre_exit_cleanup"});
  EXPECT_EQ(env.os.calls().back(), "exit_process 0");
}

TEST(RunUpdateInstaller, StartsMsiexecForAnMsiPayload) {
  InstallEnv env;
  // The MSI leading bytes select msiexec, taken from System32 under the given root.
  EXPECT_EQ(env.run(bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi"), nullptr, "C:\\Windows"), 0);
  auto folders = env.folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path installer = folders[0] / "vimbalaPlink-0.2.1-installer.msi";
  EXPECT_TRUE(fs::exists(installer));
  ASSERT_EQ(env.os.executions().size(), 1u);
  EXPECT_EQ(env.os.executions()[0].program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(env.os.executions()[0].parameters,
            "/i \"" + installer.string() + R"(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
}

TEST(RunUpdateInstaller, TakesTheFirstInstallerOfAZipPayload) {
  InstallEnv env;
  // No system root is given, so the MSI inside the zip runs through bare msiexec.exe, with the
  // extracted setup.msi as the /i path.
  EXPECT_EQ(env.run(make_zip({{"notes.txt", "n"}, {"setup.msi", "msi"}, {"docs/", ""}})), 0);
  auto folders = env.folders();
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(env.os.executions().size(), 1u);
  EXPECT_EQ(env.os.executions()[0].program, "msiexec.exe");
  EXPECT_NE(env.os.executions()[0].parameters.find("/i \"" + (folders[0] / "setup.msi").string() + "\""),
            std::string::npos);

  InstallEnv nsis;
  // Setup.EXE comes first in the archive, yet app-setup.exe is the one started.
  EXPECT_EQ(nsis.run(make_zip({{"Setup.EXE", "x"}, {"app-setup.exe", "MZ"}})), 0);
  ASSERT_EQ(nsis.os.executions().size(), 1u);
  EXPECT_EQ(fs::path(nsis.os.executions()[0].program).filename(), "app-setup.exe");
  EXPECT_EQ(nsis.os.executions()[0].parameters, "/P /UPDATE /R /ARGS");
}

// Each case plants planted.exe beside the updater folder; setup.exe only inside a subfolder does
// not count as the installer.
TEST(RunUpdateInstaller, FailsBeforeStartingAnythingWhenThePayloadIsUnusable) {
  struct Case {
    std::vector<std::uint8_t> payload;
    std::string error;
  } cases[] = {
      {bytes("#!/bin/sh"), "invalid updater binary format"},
      {make_zip({{"readme.txt", "x"}, {"sub/", ""}, {"sub/setup.exe", "MZ"}}),
       "binary for the current target not found in the archive"},
      {make_zip({{"../setup.exe", "MZ"}}), "the archive entry `../setup.exe` would be extracted outside the updater folder"},
      // Links that each point inside, together leading to a file beside the folder.
      {make_zip({{"a", "", "."}, {"b", "", "a/.."}, {"setup.exe", "", "b/planted.exe"}}),
       "the archive entry `a` is a link, which an update archive may not hold"},
      // A folder is no installer, whatever its name.
      {make_zip({{"setup.exe/", ""}, {"setup.exe/readme.txt", "x"}}),
       "binary for the current target not found in the archive"},
  };
  for (const auto& c : cases) {
    InstallEnv env;
    std::ofstream(env.temp.path() / "planted.exe") << "MZ planted";
    Status failure;
    // nullopt means run returned a failure instead of ending the process.
    EXPECT_EQ(env.run(c.payload, &failure), std::nullopt);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error(), c.error);
    EXPECT_TRUE(env.os.executions().empty());
    EXPECT_TRUE(env.shell.calls().empty());
    // The folder made for the archive is gone again.
    EXPECT_TRUE(env.folders().empty());
  }
}

#ifndef _WIN32
// The installer start with the temporary folder on a file system of 64 KiB: "failed: <text>" and the
// folders left, or "started".
std::string run_on_a_tiny_file_system(const std::vector<std::uint8_t>& payload) {
  // The temporary folder is put on a 64 KiB file system (64 << 10 bytes) for the duration of the
  // lambda.
  InstallEnv env;
  return testing::on_tiny_file_system(env.temp.path(), 64 << 10, [&]() -> std::string {
    Status failure;
    // An ended process yields its exit code, and an optional holding 0 is still true, so any exit
    // counts as started.
    if (env.run(payload, &failure)) return "started";
    return "failed: " + failure.error() + "; folders left: " + std::to_string(env.folders().size());
  });
}

TEST(RunUpdateInstaller, AFullDiskFailsTheExtractionWithTheSystemsReasonAndRemovesTheFolder) {
  // 1 MiB of a repeating character cycle, far more than the 64 KiB file system holds.
  std::string large(std::size_t{1} << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>("MZ0123456789abcdef"[i % 18]);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {"the installer itself", make_zip({{"setup.exe", large}})},
      {"a file before the installer", make_zip({{"data.bin", large}, {"setup.exe", "MZ"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The error carries the system's own text for a full device, and no folder is left either way.
    EXPECT_EQ(run_on_a_tiny_file_system(c.payload), "failed: Write failed: No space left on device; folders left: 0");
  }
}
#endif

TEST(RunUpdateInstaller, ASystemThatStartsNoInstallerFailsBeforeTheCleanUpAndWritesNothing) {
  for (const auto& payload : {bytes("MZ"), bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), make_zip({{"setup.exe", "MZ"}})}) {
    InstallEnv env;
    // With the fake starting no installers, each payload kind fails before clean-up: no shell
    // call, no execution, and the folder removed.
    env.os.set_starts_installers(false);
    Status failure;
    EXPECT_EQ(env.run(payload, &failure), std::nullopt);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error(), "no application is associated with the installer");
    EXPECT_TRUE(env.shell.calls().empty());
    EXPECT_TRUE(env.os.executions().empty());
    EXPECT_TRUE(env.folders().empty());
  }
}

TEST(RunUpdateInstaller, ReportsAFailedStartAfterTheCleanUpAndKeepsRunning) {
  InstallEnv env;
  // 31 maps to the same text as in NamesEachResultCode; clean-up has already run, yet the process
  // is not exited.
  env.os.set_shell_execute_result(31);
  Status failure;
  EXPECT_EQ(env.run(bytes("MZ"), &failure), std::nullopt);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), "no application is associated with the installer");
  EXPECT_EQ(env.shell.calls(), std::vector<std::string>{"run_pre_exit_cleanup"});
  // No OS call may begin with exit_process, whatever its code.
  for (const auto& call : env.os.calls()) EXPECT_EQ(call.rfind("exit_process", 0), std::string::npos);
  EXPECT_TRUE(env.folders().empty());

  InstallEnv boundary;
  boundary.os.set_shell_execute_result(33);
  // 33 is taken as success: the run ends the process with code 0.
  EXPECT_EQ(boundary.run(bytes("MZ")), 0);
}

}  // namespace
}  // namespace plink
