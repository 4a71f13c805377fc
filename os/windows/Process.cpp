#include "os/Process.h"

#include <windows.h>
#include <shellapi.h>

#include "os/windows/SystemError.h"
#include "os/windows/WideText.h"

namespace updater {

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds a space, a tab or a quote (or is empty), with the
// backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

StartFailure FailureOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return StartFailure::Missing;
    case ERROR_ACCESS_DENIED:
      return StartFailure::NotExecutable;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_BAD_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return StartFailure::NotAProgram;
    default:
      return StartFailure::Other;
  }
}

bool IsAbsolute(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) ||
         (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

}  // namespace

Status Process::StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingDirectory, StartFailure* failure) {
  if (failure) *failure = StartFailure::None;
  auto fail = [&](FileOperation operation, const std::string& path, DWORD code, StartFailure kind) {
    if (failure) *failure = kind;
    return windows::ErrorOf(operation, path, code);
  };
  if (!workingDirectory.empty()) {
    const DWORD attributes = GetFileAttributesW(windows::WidePath(workingDirectory).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return fail(FileOperation::LookAt, workingDirectory, GetLastError(), StartFailure::Other);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return fail(FileOperation::LookAt, workingDirectory, ERROR_DIRECTORY, StartFailure::Other);
  }
  // A relative program is taken from our current directory, not the child's.
  std::wstring path = windows::WidePath(program);
  if (!IsAbsolute(program)) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return fail(FileOperation::Start, program, GetLastError(), StartFailure::Other);
    full.resize(length);
    path = full;
  }
  std::wstring line;
  AppendQuoted(line, windows::Wide(program));
  for (const std::string& argument : arguments) {
    line += L' ';
    AppendQuoted(line, windows::Wide(argument));
  }
  const std::wstring directory = windows::WidePath(workingDirectory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The program outlives us: no console of ours (a Ctrl-C or a closed
  // console window must not end the game), no handles, and out of our job
  // where the job allows it, so that a launcher that ends our job when we
  // exit does not end the game with us.
  constexpr DWORD kDetached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  const wchar_t* const startIn = directory.empty() ? nullptr : directory.c_str();
  bool startedOk = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                                  kDetached | CREATE_BREAKAWAY_FROM_JOB, nullptr, startIn, &startup, &started);
  if (!startedOk && GetLastError() == ERROR_ACCESS_DENIED) {
    // A job that allows no breaking away refuses the start itself.
    startedOk = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, kDetached, nullptr, startIn,
                               &startup, &started);
  }
  if (!startedOk) {
    const DWORD code = GetLastError();
    return fail(FileOperation::Start, program, code, FailureOf(code));
  }
  // Not waited for: the handles go, the program runs on by itself.
  const windows::ScopedHandle thread(started.hThread);
  const windows::ScopedHandle process(started.hProcess);
  return {};
}

Status Process::OpenWithDesktop(const std::string& path) {
  const std::wstring target = windows::Wide(path);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = target.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&request)) return {};
  return windows::LastError(FileOperation::Start, path);
}

}  // namespace updater
