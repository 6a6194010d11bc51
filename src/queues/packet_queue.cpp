/*
 * Implements a linked FIFO whose entries are appended and unlinked under one lock, while events
 * are set and loans returned after it is released. Push links records through AppendLocked, and
 * the popping methods go through RemoveHeadLocked. In dynamic mode a removed record then passes to
 * KeepLocked, which recycles or frees it and hands back any loan; ReturnLoans passes that to the
 * lending queue, whose ReturnSlot may free the slot. Waiting producers register under the lock,
 * and NoteRemovalLocked decides whether a removal wakes them.
 */
#include "queues/packet_queue.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "queues/pool_poison.h"

PacketQueue::PacketQueue(bool dynamicMode) : dynamic(dynamicMode) {
  itemAdded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  itemRemoved = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

PacketQueue::~PacketQueue() {
  {
    CAutoLock guard(&lock);
    while (count > 0) {
      BufferRecord* record = RemoveHeadLocked();
      // A fixed-slot queue does not own its records, so they are only unlinked.
      if (dynamic) FreeBufferRecord(record);
    }
    while (spareCount_ > 0) {
      Node* node = spareNodes_[--spareCount_];
      UnpoisonPooled(node, sizeof *node);
      delete node;
    }
    // Records still queued here free only themselves: their lender may be
    // gone already, and nothing reads its slots any more.
    while (spareLoanCount_ > 0) {
      BufferRecord* record = spareLoanRecords_[--spareLoanCount_];
      UnpoisonPooled(record, sizeof *record);
      delete record;
    }
  }
  CloseHandle(itemAdded);
  CloseHandle(itemRemoved);
}

// The caller holds lock. In fixed-slot mode the slot must be in range and not already queued,
// since its one embedded node holds a single next link.
void PacketQueue::AppendLocked(BufferRecord* record) {
  Node* node;
  if (dynamic) {
    if (spareCount_ > 0) {
      node = spareNodes_[--spareCount_];
      UnpoisonPooled(node, sizeof *node);
    } else {
      node = new Node;
    }
  } else {
    inUse[record->slot] = 1;
    node = &slots[record->slot];
  }
  node->record = record;
  node->next = nullptr;
  if (count >= 1) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  ++count;
}

int32_t PacketQueue::Push(BufferRecord* record) { return Push(&record, 1); }

int32_t PacketQueue::Push(BufferRecord* const* records, int32_t n) {
  int32_t freeSlot;
  {
    CAutoLock guard(&lock);
    for (int32_t i = 0; i < n; ++i) {
      // A slot outside the embedded nodes cannot be queued without a node.
      if (!dynamic && (records[i]->slot < 0 || records[i]->slot >= kSlotCount)) {
        // Nothing was appended, so itemAdded is not set; a bad slot later in the batch keeps the
        // records before it queued and still signals.
        if (i == 0) return FirstFreeSlotLocked();
        break;
      }
      AppendLocked(records[i]);
    }
    freeSlot = FirstFreeSlotLocked();
  }
  // itemAdded is auto-reset, so several pushes before a wait collapse into one wake-up; a consumer
  // has to go by count, not by the number of signals.
  SetEvent(itemAdded);
  return freeSlot;
}

BufferRecord* PacketQueue::RemoveHeadLocked(bool* freed) {
  if (freed != nullptr) *freed = false;
  if (count <= 0) return nullptr;
  Node* node = head;
  BufferRecord* record = node->record;
  // Read before the node is poisoned or deleted below.
  head = node->next;
  if (dynamic) {
    if (spareCount_ < kSpareNodes) {
      PoisonPooled(node, sizeof *node);
      spareNodes_[spareCount_++] = node;
    } else {
      delete node;
    }
  } else {
    inUse[record->slot] = 0;
    record->start = 0;
    node->next = nullptr;
    // A slot with loans left is not reported free; ReturnSlot counts that removal when the last
    // loan comes back.
    if (freed != nullptr) *freed = loans_[record->slot] == 0;
  }
  --count;
  if (count == 0) tail = nullptr;
  return record;
}

// A waiter with limit 3 on a queue of 5 is not woken by the removal that leaves 4, but by the one
// that leaves 3.
bool PacketQueue::NoteRemovalLocked() {
  ++removals_;
  return removalWaiters_ > 0 && count <= wakeAtCount_;
}

void PacketQueue::SignalRemoval(bool wake) {
  if (wake) SetEvent(itemRemoved);
}

void PacketQueue::Pop() {
  bool wake = false;
  {
    CAutoLock guard(&lock);
    if (count > 0) {
      bool freed = false;
      RemoveHeadLocked(&freed);
      // A slot that stays lent is no room for the producer yet.
      if (dynamic || freed) wake = NoteRemovalLocked();
    }
  }
  SignalRemoval(wake);
}

PacketQueue::Node* PacketQueue::PopAndRelease() {
  bool wake = false;
  Node* next = nullptr;
  Loan loan;
  {
    CAutoLock guard(&lock);
    if (count > 0) {
      bool freed = false;
      BufferRecord* record = RemoveHeadLocked(&freed);
      if (dynamic) loan = KeepLocked(record);
      if (dynamic || freed) wake = NoteRemovalLocked();
    }
    next = head;
  }
  SignalRemoval(wake);
  // Called without this queue's lock, because ReturnSlot takes the lender's; the two locks are not
  // held together.
  ReturnLoans(&loan, 1);
  return next;
}

void PacketQueue::Clear() {
  bool wake = false;
  // The loans of the records removed, one entry per lent slot.
  std::vector<Loan> loans;
  {
    CAutoLock guard(&lock);
    while (count > 0) {
      BufferRecord* record = RemoveHeadLocked();
      if (!dynamic) continue;
      const Loan loan = KeepLocked(record);
      if (loan.lender == nullptr) continue;
      // Three removed records on slot 4 of one lender merge into one entry with n 3, so the
      // lender's lock is taken once for them.
      auto same = [&](const Loan& l) { return l.lender == loan.lender && l.slot == loan.slot; };
      auto it = std::find_if(loans.begin(), loans.end(), same);
      if (it != loans.end()) {
        ++it->n;
      } else {
        loans.push_back(loan);
      }
    }
    for (auto& flag : inUse) flag = 0;
    head = nullptr;
    tail = nullptr;
    // The whole clear counts as one removal, even when the queue was empty.
    wake = NoteRemovalLocked();
  }
  SignalRemoval(wake);
  ReturnLoans(loans.data(), static_cast<int32_t>(loans.size()));
}

PacketQueue::Loan PacketQueue::KeepLocked(BufferRecord* record) {
  if (record == nullptr) return {};
  if (record->lender == nullptr) {
    recordPool_.Put(record);
    return {};
  }
  // Copied first, as the record is poisoned or deleted before the return.
  const Loan loan{record->lender, record->slot, 1};
  if (spareLoanCount_ < kSpareLoanRecords) {
    PoisonPooled(record, sizeof *record);
    spareLoanRecords_[spareLoanCount_++] = record;
  } else {
    delete record;
  }
  return loan;
}

void PacketQueue::ReturnLoans(const Loan* loans, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (loans[i].lender != nullptr) loans[i].lender->ReturnSlot(loans[i].slot, loans[i].n);
  }
}

BufferRecord* PacketQueue::NewLoanRecord() {
  {
    CAutoLock guard(&lock);
    if (spareLoanCount_ > 0) {
      BufferRecord* record = spareLoanRecords_[--spareLoanCount_];
      UnpoisonPooled(record, sizeof *record);
      *record = BufferRecord{};
      return record;
    }
  }
  return new BufferRecord;
}

void PacketQueue::LendSlot(int32_t slot, int32_t n) {
  if (dynamic || slot < 0 || slot >= kSlotCount || n <= 0) return;
  CAutoLock guard(&lock);
  loans_[slot] += n;
}

void PacketQueue::ReturnSlot(int32_t slot, int32_t n) {
  if (dynamic || slot < 0 || slot >= kSlotCount || n <= 0) return;
  bool wake = false;
  {
    CAutoLock guard(&lock);
    loans_[slot] = loans_[slot] > n ? loans_[slot] - n : 0;
    // If the slot is still queued, the later Pop finds no loans and reports it free instead.
    if (loans_[slot] == 0 && inUse[slot] == 0) wake = NoteRemovalLocked();
  }
  SignalRemoval(wake);
}

int32_t PacketQueue::LentSlots() {
  CAutoLock guard(&lock);
  int32_t lent = 0;
  for (int32_t loans : loans_) lent += loans > 0 ? 1 : 0;
  return lent;
}

BufferRecord* PacketQueue::NewRecord(int32_t capacity) {
  BufferRecord* record;
  {
    CAutoLock guard(&lock);
    record = recordPool_.Take(capacity);
  }
  return record != nullptr ? record : NewBufferRecord(capacity);
}

void PacketQueue::ReleaseRecord(BufferRecord* record) {
  Loan loan;
  {
    CAutoLock guard(&lock);
    loan = KeepLocked(record);
  }
  ReturnLoans(&loan, 1);
}

int32_t PacketQueue::PooledRecords() {
  CAutoLock guard(&lock);
  return recordPool_.Count();
}

uint64_t PacketQueue::Removals() {
  CAutoLock guard(&lock);
  return removals_;
}

DWORD PacketQueue::WaitForRemoval(uint64_t seen, DWORD ms) {
  {
    CAutoLock guard(&lock);
    if (removals_ != seen) return WAIT_OBJECT_0;
    // Registered under the same lock as the check, so a removal after it sees the waiter and sets
    // the event, which stays set until a wait consumes it.
    ++removalWaiters_;
    // Lets a removal at any count wake this waiter.
    wakeAtCount_ = INT32_MAX;
  }
  return WaitRegistered(ms);
}

DWORD PacketQueue::WaitForCountAtMost(int32_t limit, DWORD ms) {
  {
    CAutoLock guard(&lock);
    if (count <= limit) return WAIT_OBJECT_0;
    ++removalWaiters_;
    wakeAtCount_ = limit;
  }
  return WaitRegistered(ms);
}

DWORD PacketQueue::WaitRegistered(DWORD ms) {
  const DWORD result = WaitForSingleObject(itemRemoved, ms);
  CAutoLock guard(&lock);
  --removalWaiters_;
  return result;
}

int32_t PacketQueue::FirstFreeSlotLocked() const {
  // With capacity 4, slots 0 and 1 queued and slot 2 lent, the result is 3.
  const int32_t limit = capacity < kSlotCount ? capacity : kSlotCount;
  for (int32_t i = 0; i < limit; ++i) {
    if (inUse[i] == 0 && loans_[i] == 0) return i;
  }
  return -1;
}

int32_t PacketQueue::FirstFreeSlot() {
  CAutoLock guard(&lock);
  return FirstFreeSlotLocked();
}

int32_t PacketQueue::Count() {
  CAutoLock guard(&lock);
  return count;
}
