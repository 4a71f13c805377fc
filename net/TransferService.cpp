/*
 * Keeps libcurl handles in a pool so that later transfers can reuse their connections. Borrow
 * takes an idle slot or makes one and wraps it in a Lease, whose destructor hands the slot to
 * Return, which keeps or closes it. One mutex guards the idle list and the slot count, while the
 * share object has locks of its own, which libcurl takes through the two callbacks. The
 * certificate store is loaded apart from the slots, on first request.
 */
#include "net/TransferService.h"

#include <curl/curl.h>

#include <cstdlib>
#include <utility>

#include "net/SystemNetwork.h"

namespace updater {

namespace {

// Idle slots kept for later transfers: the six downloads and the manifest.
constexpr std::size_t kIdleSlots = 8;

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* mutexes) {
  // The kind of data is the index into the array, so a DNS lookup does not wait for a TLS session.
  // Read and write access both lock exclusively.
  static_cast<std::mutex*>(mutexes)[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* mutexes) { static_cast<std::mutex*>(mutexes)[data].unlock(); }

}  // namespace

struct TransferService::Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

struct TransferService::Share {
  CURLSH* handle = nullptr;
  std::mutex mutexes[CURL_LOCK_DATA_LAST];  // one per kind of shared data
};

TransferService::Lease::~Lease() {
  if (slot_ != nullptr) service_->Return(slot_);
}

// The source is left without a slot, so its destructor returns nothing and the slot goes back
// once.
TransferService::Lease::Lease(Lease&& other) noexcept
    : service_(other.service_), slot_(std::exchange(other.slot_, nullptr)) {}

void* TransferService::Lease::multi() const { return slot_->multi; }
void* TransferService::Lease::easy() const { return slot_->easy; }

TransferService::TransferService() : share_(std::make_unique<Share>()) {
  InitialiseCurlOnce();
  CURLSH* const share = curl_share_init();
  share_->handle = share;
  if (share != nullptr) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(share_->mutexes));
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

TransferService::~TransferService() {
  // Slots go before the share object, since libcurl refuses to free a share that easy handles
  // still use.
  for (Slot* slot : idle_) Close(slot);
  if (share_->handle != nullptr) curl_share_cleanup(share_->handle);
  SystemNetwork::FreeCertificates(caStore_);
}

void* TransferService::CaStore() {
  // Callers that arrive during the load wait for it. A null result is kept too and not tried
  // again.
  std::call_once(caStoreOnce_, [this] {
    caStore_ = SystemNetwork::LoadCertificates();
    if (caStore_ != nullptr) caStoreLoads_ = 1;
  });
  return caStore_;
}

int TransferService::CaStoreLoads() const { return caStoreLoads_; }

TransferService& TransferService::Default() {
  static TransferService* const service = new TransferService();
  return *service;
}

void TransferService::Close(Slot* slot) {
  if (slot->easy != nullptr) curl_easy_cleanup(slot->easy);
  if (slot->multi != nullptr) curl_multi_cleanup(slot->multi);
  delete slot;
}

TransferService::Lease TransferService::Borrow() {
  Slot* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      slot = idle_.back();  // the most recently used: its connections are the freshest
      idle_.pop_back();
    }
  }
  if (slot == nullptr) {
    slot = new Slot{curl_multi_init(), curl_easy_init()};
    if (slot->multi == nullptr || slot->easy == nullptr) {
      // Close copes with a slot that has only one handle; count_ has not been raised yet.
      Close(slot);
      return Lease(this, nullptr);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  if (share_->handle != nullptr) curl_easy_setopt(slot->easy, CURLOPT_SHARE, share_->handle);
  return Lease(this, slot);
}

void TransferService::Return(Slot* slot) {
  // Forgets the options, whose buffers and callbacks were the transfer's;
  // keeps the live connections, TLS sessions and DNS cache.
  curl_easy_reset(slot->easy);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If ten slots are out and all come back, eight stay idle, two are closed and count_ falls
    // from 10 to 8.
    if (idle_.size() < kIdleSlots) {
      idle_.push_back(slot);
      return;
    }
    --count_;
  }
  // Runs after the lock is released, so closing connections does not hold up other borrowers.
  Close(slot);
}

std::size_t TransferService::SlotCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace updater
