#pragma once
// A queue between one producing thread and one consuming thread that holds at most a few items:
// the producer waits while it is full, the consumer while it is empty, so the work of both runs
// side by side within a bounded memory.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace sorvane {

template <class T>
class FileBornee {
 public:
  explicit FileBornee(std::size_t capacite) : capacite_(capacite < 1 ? 1 : capacite) {}

  // Waits for room; false when the queue was abandoned (the item is dropped).
  bool deposer(T v) {
    std::unique_lock garde(verrou_);
    place_.wait(garde, [&] { return file_.size() < capacite_ || abandonnee_; });
    if (abandonnee_) return false;
    file_.push_back(std::move(v));
    garde.unlock();
    contenu_.notify_one();
    return true;
  }

  // The next item; nothing once the queue is closed and emptied, or abandoned.
  std::optional<T> prendre() {
    std::unique_lock garde(verrou_);
    contenu_.wait(garde, [&] { return !file_.empty() || fermee_ || abandonnee_; });
    if (abandonnee_ || file_.empty()) return std::nullopt;
    std::optional<T> r(std::move(file_.front()));
    file_.pop_front();
    garde.unlock();
    place_.notify_one();
    return r;
  }

  // By the producer: nothing more will come.
  void fermer() {
    {
      std::lock_guard garde(verrou_);
      fermee_ = true;
    }
    contenu_.notify_all();
  }

  // By either side: both stop waiting at once, and what is left is dropped.
  void abandonner() {
    {
      std::lock_guard garde(verrou_);
      abandonnee_ = true;
      file_.clear();
    }
    contenu_.notify_all();
    place_.notify_all();
  }

 private:
  std::size_t capacite_;
  std::mutex verrou_;
  std::condition_variable place_, contenu_;
  std::deque<T> file_;
  bool fermee_ = false, abandonnee_ = false;
};

}  // namespace sorvane
