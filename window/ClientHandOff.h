// The last step of an update run that is not cancelled: give control back to
// the game client. A running client (found by its window class) is raised and
// notified; otherwise the client program is started with "update=finish"; a
// missing client program, or one that cannot be started, is reported in a
// message box and the error address is opened instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/run/ClientSettings.h"
#include "os/Process.h"

namespace updater {

class Desktop;
class Window;

// The notification a running client receives: message 2024 with first
// parameter 20 and second parameter server id * 65536 + kind id.
inline constexpr std::uint32_t kHandOffMessage = 2024;
inline constexpr std::uint32_t kHandOffFirstParameter = 20;
std::uint32_t HandOffSecondParameter(std::uint16_t serverId, std::uint16_t kindId);

// What the hand-off does to the desktop. The real actions are
// DesktopHandOffActions; tests stand in their own. Window thread.
class HandOffActions {
 public:
  virtual ~HandOffActions() = default;
  // A modal box with one OK button. False when no box could be shown.
  virtual bool ShowMessage(const std::string& title, const std::string& text) = 0;
  // Hands an address to the desktop's default handler.
  virtual bool OpenAddress(const std::string& address) = 0;
  // Raises, activates and notifies a top-level window of class `windowClass`;
  // false, with nothing sent, when there is none.
  virtual bool NotifyRunningClient(const std::string& windowClass, std::uint32_t message, std::uint32_t firstParameter,
                                   std::uint32_t secondParameter) = 0;
  // Starts `program` with the one argument "update=finish" in
  // `workingDirectory`, detached (Process::StartDetached): the system's error
  // on failure, with its kind in `failure`.
  virtual Status StartClient(const std::string& program, const std::string& workingDirectory,
                             StartFailure* failure) = 0;
};

// The desktop's own: the ui layer's message box (above `owner`) and address
// opening, the X11 notifier, and a detached process start.
class DesktopHandOffActions final : public HandOffActions {
 public:
  // `owner` may be null; both must outlive this object.
  DesktopHandOffActions(const Window* owner, Desktop& desktop);

  bool ShowMessage(const std::string& title, const std::string& text) override;
  bool OpenAddress(const std::string& address) override;
  bool NotifyRunningClient(const std::string& windowClass, std::uint32_t message, std::uint32_t firstParameter,
                           std::uint32_t secondParameter) override;
  Status StartClient(const std::string& program, const std::string& workingDirectory, StartFailure* failure) override;

 private:
  const Window* owner_;
  Desktop& desktop_;
};

// Runs the hand-off at most once: the first Run acts, every later one does
// nothing and returns AlreadyDone (a late task report, a guard timer firing
// while the message box is open). Window thread. Holds references to the
// client's settings and the actions, which must outlive it.
class ClientHandOff {
 public:
  enum class Outcome {
    AlreadyDone,     // an earlier Run acted
    NoDirectory,     // the client's directory could not be read: nothing done
    ClientMissing,   // box shown (and, after it, the error address opened)
    ClientNotified,  // a running client window was raised and notified
    ClientStarted,   // the client program was started with "update=finish"
    StartFailed,     // the client program exists but could not be started: box
                     // shown (and, after it, the error address opened)
  };

  ClientHandOff(const ClientSettings& client, HandOffActions& actions);

  // The title of the missing-client box: the application's name.
  void SetApplicationName(std::string name) { applicationName_ = std::move(name); }
  // The client's directory; empty (the default) means the current directory,
  // read when Run acts.
  void SetClientDirectory(std::string directory) { clientDirectory_ = std::move(directory); }
  // Where a failed client start is written (the update log): the box's text
  // and the system's reason. None by default.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // The client program is "<directory>/<execute>"; a directory of that name, or
  // an empty `execute`, counts as missing. Missing: the box says
  // "<execute> 不存在，需要重新下载安装", and only when it could be shown the
  // error address is opened. Otherwise, with a kind id other than 0 and a
  // class given, a running client of that class is notified; when there is
  // none (or no search is made) the program is started in the client's
  // directory. A program that does not start (not executable, not a program,
  // a failed spawn) is written to the log and shown like a missing one, with
  // the reason (ClientStartFailureText), and after the box the error address
  // is opened.
  Outcome Run();
  bool done() const { return done_; }

 private:
  const ClientSettings& client_;
  HandOffActions& actions_;
  std::string applicationName_ = "updater";
  std::string clientDirectory_;
  std::function<void(const std::string&)> log_;
  bool done_ = false;
};

}  // namespace updater
