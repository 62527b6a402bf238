// A stand-in installer: appends its command line to the file named by PLINK_RECORD_ARGS.
#include <windows.h>

#include <cstdio>

int wmain() {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"PLINK_RECORD_ARGS", path, MAX_PATH)) return 2;
  FILE* f = _wfopen(path, L"ab");
  if (!f) return 3;
  const wchar_t* line = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  char* utf8 = new char[static_cast<unsigned>(n)];
  WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, n, nullptr, nullptr);
  std::fprintf(f, "%s\n", utf8);
  std::fclose(f);
  delete[] utf8;
  return 0;
}
