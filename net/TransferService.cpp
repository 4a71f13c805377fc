#include "net/TransferService.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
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

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

}  // namespace

// The easy handle goes first (members are destroyed in reverse), then the
// multi handle with the slot's connections.
struct TransferService::Slot {
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
};

// The share object goes after every slot attached to it: the service's
// destructor closes the idle ones first, and no lease outlives its service.
struct TransferService::Share {
  std::unique_ptr<CURLSH, ShareDeleter> handle;
  std::mutex mutexes[CURL_LOCK_DATA_LAST];  // one per kind of shared data
};

TransferService::Lease::~Lease() {
  if (slot_ != nullptr) service_->Return(slot_);
}

// The source is left without a slot, so its destructor returns nothing and the slot goes back
// once.
TransferService::Lease::Lease(Lease&& other) noexcept
    : service_(other.service_), slot_(std::exchange(other.slot_, nullptr)) {}

void* TransferService::Lease::multi() const { return slot_->multi.get(); }
void* TransferService::Lease::easy() const { return slot_->easy.get(); }

TransferService::TransferService() : share_(std::make_unique<Share>()) {
  InitialiseCurlOnce();
  share_->handle.reset(curl_share_init());
  CURLSH* const share = share_->handle.get();
  if (share != nullptr) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(share_->mutexes));
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

TransferService::~TransferService() {
  idle_.clear();  // before the share object they are attached to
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

TransferService::Lease TransferService::Borrow() {
  std::unique_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      slot = std::move(idle_.back());  // the most recently used: its connections are the freshest
      idle_.pop_back();
    }
  }
  if (slot == nullptr) {
    slot = std::make_unique<Slot>();
    if (slot->multi == nullptr || slot->easy == nullptr) return Lease(this, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  if (share_->handle != nullptr) curl_easy_setopt(slot->easy.get(), CURLOPT_SHARE, share_->handle.get());
  return Lease(this, slot.release());
}

void TransferService::Return(Slot* lent) {
  std::unique_ptr<Slot> slot(lent);
  // Forgets the options, whose buffers and callbacks were the transfer's;
  // keeps the live connections, TLS sessions and DNS cache.
  curl_easy_reset(slot->easy.get());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kIdleSlots) {
      idle_.push_back(std::move(slot));
      return;
    }
    --count_;
  }
  // Beyond the idle slots: closed here, outside the lock.
}

std::size_t TransferService::SlotCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace updater
