// Fetches update.xml, checks every listed file, hands over a DownloadTask for
// each file that has to be fetched.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ManifestSink.h"
#include "engine/UpdateTask.h"
#include "net/TransferLimits.h"

class TransferService;
#include "os/Event.h"

struct FileEntry;

// Calling order, all on the front end's thread: SetSink, AddUrl for every
// candidate address, Start. Run and every sink call happen on the task's own
// thread. The destructor asks a running task to stop and waits for its thread.
class ManifestTask final : public UpdateTask {
 public:
  ManifestTask();
  ~ManifestTask();

  // Stores a non-null sink and creates the start event; false for null.
  bool SetSink(ManifestSink* sink);

  // Appends one candidate address.
  void AddUrl(std::string url);

  // Creates the worker thread (which waits for the start event), then signals
  // the event. The thread runs Run, then reports ManifestEvent(Completed).
  // If no thread can be created, ManifestEvent(Completed) is reported from here.
  void Start();

  // Worker thread; returns 0 in every case. Reads the current directory once
  // (the client's directory), reports ManifestEvent(StartingDownload), then
  // tries the non-empty addresses in order until one answers 200 with a
  // complete body of at most 64 MiB. That body is reported with
  // ManifestEvent(DownloadEnded) and ends the search even when it lists no
  // files. Each listed file whose local copy is missing (and `must`) or whose
  // digest differs from the manifest's md5 text (byte for byte) is handed over
  // with AddTask, in manifest order, at most once per local path in a run.
  // Log lines: "解析下载文件%s 失败！" (not an address), "解析下载文件%s 服务类型失败！"
  // (not http/https), "下载文件%s 失败！" (network failure, too large a body, a
  // local file that cannot be digested: the next address is tried; a refused
  // server certificate: CertificateRefusedMessage instead); an entry
  // that would leave the client's directory is skipped with "文件路径%s
  // 超出客户端目录！" or "文件名%s 无效！". A status other than 200 moves on silently.
  std::int32_t Run() override;

  // Asks a running fetch to give up at its next chunk (used when the front
  // end ends early). Any thread.
  void Abandon();

  // Test seams: the transfer limits, and the largest manifest body accepted
  // (64 MiB unless set; a larger one fails its attempt).
  void SetTransferLimits(const TransferLimits& limits);
  // The run's transfer service (borrowed; default: TransferService::Default()).
  void SetTransferService(TransferService* service);
  void SetMaxManifestBytes(std::size_t bytes);

  std::vector<std::string> urls;
  ManifestSink* sink = nullptr;

 private:
  // One candidate address. True when it delivered a manifest body (whatever
  // the body held) or the task was abandoned: no further address is tried.
  bool TryAddress(const std::string& url, const std::string& clientDirectory);
  // Hands over a task for `entry` when its file has to be fetched. Throws when
  // an existing local file cannot be digested.
  void CheckFile(const FileEntry& entry, const std::string& clientDirectory);

  std::thread thread_;
  Event startEvent_;
  std::atomic<bool> abandoned_{false};
  TransferLimits limits_;
  TransferService* service_ = nullptr;
  std::size_t maxManifestBytes_;
  // Local paths already handed over in this run: a later attempt never hands
  // the same path over twice.
  std::set<std::string> handedOver_;
};
