// What the transfers of one run share: kept-alive connections, TLS sessions,
// the loaded CA store and DNS answers.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace updater {

// A pool of transfer slots. A slot is one libcurl multi handle with one easy
// handle; the multi handle keeps the slot's connections alive between
// transfers. Every slot's easy handle is attached to one share object that
// holds the TLS sessions and the DNS cache, so a new connection from any slot
// resumes a TLS session another slot made. The trusted certificates are read
// once per service (CaStore) and handed to every TLS connection of every
// slot, so a run parses the CA bundle once, not once per file or per slot.
//
// HttpTransfer::Perform borrows a slot for the length of one transfer and
// runs it on its own thread, so the body handlers of separate transfers run
// in parallel on their callers' threads (disk writes are not serialised). A
// slot is used by one thread at a time; libcurl's own rule (a handle on one
// thread at a time) is kept by the pool. Connections are not shared between
// slots (libcurl documents sharing a connection cache between threads as
// unsafe): with at most six transfers at once there are at most six slots in
// use, so at most about six connections per server.
//
// Ownership: the run owns its service (UpdateScheduler) and outlives every
// transfer that uses it; code that names none uses Default(). Any thread.
//
// libcurl's and OpenSSL's types stay inside net/*.cpp: this header hands
// their handles out untyped, so a front end that includes it (through the
// scheduler) sees neither library's headers.
class TransferService {
 public:
  TransferService();
  ~TransferService();
  TransferService(const TransferService&) = delete;
  TransferService& operator=(const TransferService&) = delete;

  // The process-wide service of transfers that were given none. Never
  // destroyed (transfers may run while static objects go).
  static TransferService& Default();

  struct Slot;

  // One slot, borrowed by one transfer for its length; gives the slot back
  // when it goes (the easy handle must be out of the multi handle by then).
  class Lease {
   public:
    Lease(TransferService* service, Slot* slot) : service_(service), slot_(slot) {}
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;

    explicit operator bool() const { return slot_ != nullptr; }
    // The slot's libcurl handles, untyped here: a CURLM* and a CURL*. Only
    // with a slot.
    void* multi() const;
    void* easy() const;

   private:
    TransferService* service_;
    Slot* slot_;
  };

  // A free slot (a new one when none is free); an empty lease when libcurl
  // cannot make one. The easy handle has libcurl's default options and is
  // attached to the share object.
  Lease Borrow();

  // How many slots exist now (borrowed and idle). For tests.
  std::size_t SlotCount() const;

  // The trusted certificates of every TLS connection, loaded on the first
  // call (net/SystemNetwork.h). Linux: the file named by SSL_CERT_FILE and
  // the directory named by SSL_CERT_DIR, each in place of OpenSSL's default
  // when set (the OpenSSL convention); an X509_STORE*, shared: callers take
  // their own reference; null when OpenSSL cannot make one (every
  // certificate is then refused). Windows: the PEM bundle SSL_CERT_FILE adds
  // to the system's store (a std::string*, empty without one).
  void* CaStore();
  // How many times the certificates were loaded (0 or 1). For tests.
  int CaStoreLoads() const;

 private:
  // Takes the slot back: keeps it for later transfers, or closes it beyond
  // kIdleSlots.
  void Return(Slot* slot);

  // The libcurl share object with one lock per kind of data it shares; its
  // handle is null when libcurl cannot make one (connections then share
  // nothing).
  struct Share;
  const std::unique_ptr<Share> share_;

  std::once_flag caStoreOnce_;
  void* caStore_ = nullptr;  // SystemNetwork::LoadCertificates', set once
  int caStoreLoads_ = 0;     // set once, under caStoreOnce_

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> idle_;  // guarded by mutex_
  std::size_t count_ = 0;                    // guarded by mutex_
};

}  // namespace updater
