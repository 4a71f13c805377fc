// Puts a downloaded file in place of its target, then registers and starts it
// as the manifest asks.
#pragma once

#include <string>

#include "engine/install/InstallRequest.h"
#include "engine/task/DownloadState.h"
#include "engine/text/Message.h"
#include "os/SystemError.h"

namespace updater {

class TaskProgress;

// How an install ended.
enum class InstallOutcome {
  Installed,  // the target was replaced
  Failed,     // it was not (logged); the download kept or removed as Install says
  Rejected,   // it was not (logged): the download does not expand into the listed file and is
              // deleted; the address served a bad body, the caller tries the next one
};

// Runs on the download task's worker thread, inside its Run. Reports through
// the task's progress: every state it stores is reported, every failure is
// one line to its log. Holds no state of its own between calls. The progress
// is borrowed for the installer's life.
class Installer {
 public:
  Installer(InstallRequest file, TaskProgress& progress);

  // `downloadPath` holds exactly the downloaded body (the partial download
  // file, which holds the body from its first byte); `address` is where it
  // was fetched from. In order:
  //  1. Replace the target (`localPath`):
  //     packed (`unzip`): the target must not be in use by another process
  //     (else Error, "解压%s 文件失败,进程被占用！"); Unpacking; UnpackFile
  //     expands into a temporary beside the target and renames it over the
  //     target, so a failure ("解压%s 文件失败！", Error) leaves the old target
  //     untouched; Unpacked; the download is deleted. When the target is in
  //     use (or the disk is full) the download is kept. When `digestChecked`,
  //     the expanded content must match `md5` (and `sha256` when given)
  //     before it replaces the target; a mismatch is Error, "校验文件%s 失败！"
  //     naming `address`, as the mismatch of a plain download does.
  //     A download that does not expand, or expands to the wrong content, is
  //     deleted and the install is Rejected: the address served a bad body,
  //     and the caller tries the next one.
  //     plain: the download is renamed over the target; on failure Error,
  //     "重命名文件失败 %s" and the download is deleted.
  //     Both give the new target the file's `mode` when the manifest gave
  //     one; otherwise an existing target keeps its permission bits and a new
  //     one gets 0644 (FileSystem::InstallMode). Nothing else changes them.
  //     Both make the replace durable: when the directory cannot be synced
  //     after the rename, the target is the new file but a power loss may
  //     bring the old one back; that is Error, "文件%s 已替换，但未能确保写入
  //     磁盘，断电后可能恢复为旧文件！" (`localPath`) with the cause, and Failed
  //     (the next run finds the file current).
  //     Once the target holds the new file, what downloads of it keep
  //     beside it is removed (RemoveDownloadsOf: the partial download, a
  //     packed body or a whole-file download left beside a delta update, and
  //     a delta left beside a whole-file download); a failed removal is one line,
  //     "删除文件%s 失败！" with the cause, and fails nothing.
  //  2. When `digestChecked` is false (the manifest's md5 is not a digest
  //     and it gives no sha256),
  //     one line says that the file is installed unverified, and steps 3 and
  //     4 are skipped whatever the flags say.
  //  3. `registerServer`: Registering, RegisterComLibrary, Registered (its
  //     result does not fail the task).
  //  4. `execute`: Installing; a file with an execute bit is started as a
  //     program without arguments in the current directory, any other file is
  //     opened with the desktop's default application (xdg-open); neither is
  //     waited for and a failure changes nothing; Installed. Its mode is
  //     never changed for this.
  // Installed when the target was replaced. Messages carry the
  // download's path (steps 1, but the digest mismatch: `address`) or
  // `localPath` (step 2); the failures of step 1 add "磁盘空间已满，请释放空间
  // 后重试。" when the disk was full (SpaceCheck).
  InstallOutcome Install(const std::string& downloadPath, const std::string& address, bool digestChecked);
  // The same, with `packed` in place of the file's `unzip` (a delta update
  // assembles the unpacked file of a packed entry).
  InstallOutcome InstallAs(const std::string& downloadPath, const std::string& address, bool digestChecked,
                           bool packed);

  // Loads the library at `path` and calls its "DllRegisterServer" (no
  // arguments, a signed 32-bit result). Missing or a directory: "注册%s
  // 文件的时候，发生错误，该文件不存在！" and false. Not loadable or no such
  // export: false, nothing logged. A negative result: "注册%s 文件的时候，
  // 发生错误，但是无法获取错误信息，错误代码为：x%08x" and false. True when the
  // call returned zero or more.
  bool RegisterComLibrary(const std::string& path);

 private:
  // Step 1, packed and plain; step 3 and 4.
  InstallOutcome ReplacePacked(const std::string& downloadPath, const std::string& address, bool digestChecked);
  InstallOutcome ReplacePlain(const std::string& downloadPath);
  // The target was replaced, but its directory could not be synced: Error,
  // "文件%s 已替换，但未能确保写入磁盘……" with the cause; Failed.
  InstallOutcome NotDurable(const SystemError& failure);
  // Removes what downloads of the target keep beside it, now used or useless; a
  // failure is one line ("删除文件%s 失败！" with the cause) and changes nothing else.
  void RemoveUsedPartial();
  void LogFailedRemoval(const Status& removed);
  void RegisterAndStart();
  void SetState(DownloadState state);
  void Log(Message text);

  const InstallRequest file_;
  TaskProgress& progress_;
};

}  // namespace updater
