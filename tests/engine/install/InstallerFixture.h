// The installer's fixture, for its portable tests (InstallerTest.cpp) and
// those only Linux can run (linux/InstallerOnLinuxTest.cpp): a target in a
// temporary directory, its download beside it, and what the progress reports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/install/Installer.h"
#include "engine/install/PackedFile.h"
#include "engine/task/TaskProgress.h"
#include "tests/support/FileMode.h"
#include "tests/support/ProgressRecorder.h"
#include "tests/support/TemporaryDirectory.h"

namespace updater {

class InstallerTest : public testing::Test {
 protected:
  // Where the download came from: the digest mismatch names it.
  static inline const std::string kAddress = "http://127.0.0.1:8080/target";

  void SetUp() override {
    file.localPath = PathOf("target");
    progress.SetListener(&sink);
  }
  std::string PathOf(const std::string& name) const { return temporary.File(name); }
  std::string Download() const { return file.localPath + ".dcw"; }
  // `mode`: the file's permission bits, where the system has them (tests/support/FileMode.h).
  static void Write(const std::string& path, const std::string& data, unsigned mode = 0644) {
    std::ofstream(path, std::ios::binary) << data;
    SetMode(path, mode);
  }
  // The download in packed form.
  void WritePacked(const std::string& content) {
    Write(PathOf("plain-source"), content);
    PackError error;
    ASSERT_TRUE(PackFile(PathOf("plain-source"), Download(), &error)) << error.reason;
  }
  // A script that records that it ran, in `marker`.
  static std::string MarkerScript(const std::string& marker) {
    return "#!/bin/sh\necho ran > '" + marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n";
  }
  static bool Appears(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A shared library whose DllRegisterServer writes `marker` and returns `result`
  // (or one without the export), built with the system's C compiler (Linux).
  std::string BuildLibrary(const std::string& name, const std::string& result, const std::string& marker,
                           bool withExport = true) {
    const std::string source = PathOf(name + ".c");
    Write(source, std::string("#include <stdio.h>\n") + (withExport ? "" : "static ") +
                      "int DllRegisterServer(void) {\n"
                      "  FILE* f = fopen(\"" +
                      marker +
                      "\", \"w\");\n"
                      "  if (f) { fputs(\"registered\", f); fclose(f); }\n"
                      "  return (int)(" +
                      result +
                      ");\n"
                      "}\n"
                      "int Unused(void) { return DllRegisterServer(); }\n");
    const std::string library = PathOf(name + ".so");
    const std::string command = "cc -shared -fPIC -o '" + library + "' '" + source + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return library;
  }

  TemporaryDirectory temporary{"installer-test"};
  ProgressRecorder sink;
  InstallRequest file;
  TaskProgress progress;
};

}  // namespace updater
