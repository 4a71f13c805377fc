/* A library for the installer's registration tests: its DllRegisterServer
   writes "registered" to the file UPDATER_TEST_REGISTER_MARKER names and
   returns REGISTER_RESULT. Built as well without that export
   (WITHOUT_REGISTER_EXPORT), as a library that registers nothing. */
#include <windows.h>

#ifndef WITHOUT_REGISTER_EXPORT
__declspec(dllexport) HRESULT __stdcall DllRegisterServer(void) {
  WCHAR marker[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"UPDATER_TEST_REGISTER_MARKER", marker, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, "registered", 10, &written, NULL);
      CloseHandle(file);
    }
  }
  return (HRESULT)(REGISTER_RESULT);
}
#endif

__declspec(dllexport) int RegisterProbeVersion(void) { return 1; }
