// Lock-protected FIFO of BufferRecord pointers with an auto-reset event set
// on every append. Dynamic mode allocates a node per append and owns the
// records it holds; fixed-slot mode uses 20 embedded nodes addressed by the
// record's slot and never allocates. A dynamic queue keeps the nodes and the
// records its consumer releases in bounded pools for the producer's next
// appends.
// A fixed-slot queue's slot may also be lent to records of a dynamic queue
// that refer to its bytes (batches cut from a received buffer without a
// copy): the slot is not free, whether queued or not, until every record
// that borrowed it has been released.
#pragma once
#include <cstdint>

#include "queues/buffer_record.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/handle.h"
#include "platform/win32/types.h"

class PacketQueue {
 public:
  static constexpr int32_t kSlotCount = 20;
  static constexpr int32_t kSpareNodes = 256;

  struct Node {
    BufferRecord* record = nullptr;
    Node* next = nullptr;
  };

  explicit PacketQueue(bool dynamic);
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Appends and returns the lowest slot below capacity still free after the
  // append, or -1 when all of them are in use.
  int32_t Push(BufferRecord* record);
  // Appends n records in order under one lock, setting itemAdded once.
  int32_t Push(BufferRecord* const* records, int32_t n);
  // Removes the head entry without freeing its record. Fixed-slot mode frees
  // the slot (unless it is lent) and rewinds the record's start to 0.
  void Pop();
  // Dynamic mode: removes the head entry and releases its record to the
  // record pool (or frees it when the pool is full). Returns the new head,
  // read under the same lock.
  Node* PopAndRelease();
  // Removes every entry; dynamic mode releases the records to the pool.
  // Fixed-slot mode leaves lent slots lent: records still refer to them.
  void Clear();
  int32_t FirstFreeSlot();
  int32_t Count();
  bool Dynamic() const { return dynamic; }

  // A record for a dynamic queue with room for capacity bytes: a released
  // one while the pool has one large enough, else a new one.
  BufferRecord* NewRecord(int32_t capacity);
  // Hands a record this queue would own back to the pool (or frees it).
  void ReleaseRecord(BufferRecord* record);
  int32_t PooledRecords();
  // Dynamic mode: a record without a buffer of its own, to refer to bytes of
  // a lent slot; its lender and slot are the caller's to set.
  BufferRecord* NewLoanRecord();

  // Fixed-slot mode: slot is lent to n more records (taken while the slot is
  // still queued), and one of them was released. A slot whose last loan
  // comes back while it is no longer queued is free again and counts as a
  // removal.
  void LendSlot(int32_t slot, int32_t n);
  void ReturnSlot(int32_t slot, int32_t n = 1);
  // The number of slots lent to records now.
  int32_t LentSlots();

  // The number of removals so far (fixed-slot mode: of slots made free). A
  // producer reads it before it tests for room and passes it to
  // WaitForRemoval, which returns at once when an entry went meanwhile,
  // else waits up to ms for the next removal.
  // itemRemoved is set only while such a wait is under way. One producer
  // waits at a time.
  uint64_t Removals();
  DWORD WaitForRemoval(uint64_t seen, DWORD ms);
  // Returns at once when at most limit entries are queued, else waits up to
  // ms for the removal that brings the count down to limit.
  DWORD WaitForCountAtMost(int32_t limit, DWORD ms);

  // Consumers take the lock and read head and count directly; only the
  // consumer removes entries, so the head it read stays valid while it works.
  CCritSec lock;
  Node* head = nullptr;
  Node* tail = nullptr;
  int32_t count = 0;
  int32_t capacity = kSlotCount;
  HANDLE itemAdded = nullptr;
  // Auto-reset; set on removals while a producer waits in WaitForRemoval.
  HANDLE itemRemoved = nullptr;

 private:
  // A slot lent to records of this queue, to be returned outside its lock.
  struct Loan {
    PacketQueue* lender = nullptr;
    int32_t slot = 0;
    int32_t n = 0;
  };
  static void ReturnLoans(const Loan* loans, int32_t n);

  void AppendLocked(BufferRecord* record);
  // Unlinks the head entry and returns its record (null when empty); true
  // in freed when that made a fixed slot free.
  BufferRecord* RemoveHeadLocked(bool* freed = nullptr);
  // Dynamic mode: keeps a released record for reuse (or frees it); a record
  // that borrowed a slot yields its loan.
  Loan KeepLocked(BufferRecord* record);
  int32_t FirstFreeSlotLocked() const;
  // Counts a removal and tells whether a producer waits for one.
  bool NoteRemovalLocked();
  void SignalRemoval(bool wake);
  // The wait of a producer registered under the lock; unregisters it.
  DWORD WaitRegistered(DWORD ms);

  Node slots[kSlotCount];
  bool dynamic;
  uint8_t inUse[kSlotCount] = {};
  int32_t loans_[kSlotCount] = {};  // records referring to each slot's bytes
  BufferRecordPool recordPool_;
  static constexpr int32_t kSpareLoanRecords = 256;
  BufferRecord* spareLoanRecords_[kSpareLoanRecords] = {};
  int32_t spareLoanCount_ = 0;
  Node* spareNodes_[kSpareNodes] = {};
  int32_t spareCount_ = 0;
  uint64_t removals_ = 0;
  int32_t removalWaiters_ = 0;
  int32_t wakeAtCount_ = 0;  // a waiter is woken once count is at most this
};
