// The files of one folder of the tree on dupsum's road, a group at a time:
// each a new file beside its target with every block read back, then one
// flush for the group, each copy read from the medium, the renames, and one
// flush of the folder's names.
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "digest/md5.h"
#include "foundation/file.h"
#include "platform/flush.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/syscalls.h"
#include "tool/segment_hashes.h"
#include "tool/tool.h"
#include "tree/tree.h"

namespace {

// The reads of a group's copies from the medium, on a few threads at once:
// each read waits for the drive, and a drive answers several at a time.
const int kMediumReaders = 4;

}  // namespace

// One file of the group, from its copy to its rename.
struct CnxTreeBatch::Member {
  std::string relative, target;
  CnxWinReadableFile source;
  CnxNewFile copy;
  CnxMD5 md5;
  CnxSegmentHashes hashes;
  int64_t total = 0;
  CnxOutcome medium = kCnxDone;  // what the read from the medium came to
  DWORD mediumError = ERROR_SUCCESS;
};

// The members' reads from the medium shared out among the reader threads,
// each taking the next member not yet read.
struct CnxTreeBatch::MediumReads {
  std::vector<std::unique_ptr<Member>>* members;
  std::atomic<size_t> next{0};

  static DWORD WINAPI Reader(LPVOID parameter) {
    MediumReads* reads = static_cast<MediumReads*>(parameter);
    for (;;) {
      const size_t i = reads->next.fetch_add(1);
      if (i >= reads->members->size()) return 0;
      Member& member = *(*reads->members)[i];
      member.medium = ReadBackFromMedium(member.copy.Writer(), member.total, member.hashes);
      member.mediumError = GetLastError();
    }
  }

  // Every member read, on this thread too; the threads that cannot be
  // started leave their share to the others.
  void Run() {
    std::vector<HANDLE> threads;
    const size_t wanted = std::min<size_t>(kMediumReaders, members->size()) - 1;
    for (size_t t = 0; t < wanted; ++t) {
      const HANDLE thread = CNX_SYSCALL(CreateThread)(nullptr, 0, Reader, this, 0, nullptr);
      if (thread != nullptr && thread != INVALID_HANDLE_VALUE) threads.push_back(thread);
    }
    Reader(this);
    for (const HANDLE thread : threads) {
      CNX_SYSCALL(WaitForSingleObject)(thread, INFINITE);
      CNX_SYSCALL(CloseHandle)(thread);
    }
  }
};

CnxTreeBatch::CnxTreeBatch(CnxFolder& folder) : folder(folder) {}
CnxTreeBatch::~CnxTreeBatch() = default;

CnxOutcome CnxTreeBatch::Add(const char* source, const char* target, const std::string& relative,
                             CnxProgress* progress) {
  std::unique_ptr<Member> member(new Member);
  member->relative = relative;
  member->target = target;
  // The walk saw a regular file; what the name leads to now is asked through
  // a handle that neither reads nor writes (a name turned into a FIFO
  // meanwhile is neither waited for at its open nor read without end), and
  // the reader is opened from that handle, not by the name again.
  {
    CnxWinFileQuery query;
    if (!query.Open(source)) return kCnxSystemError;
    if (CnxGetFileKind(query.GetHandle()) != kCnxRegularFile) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return kCnxSystemError;
    }
    if (!member->source.ReOpen(query.GetHandle())) return kCnxSystemError;
  }
  CnxOutcome outcome = CheckRegularFile(target);
  if (outcome != kCnxDone) return outcome;
  if (!CnxMayReplace(target)) return kCnxSystemError;

  // What killed runs left of this file is removed, and the new file made and
  // held, under the folder's lock, as dupsum does.
  if (!folder.Lock()) return kCnxSystemError;
  RemoveLeftoversOf(folder, target);
  const int made = member->copy.Create(folder, target);
  folder.Unlock();
  if (!made) return kCnxSystemError;
  outcome = CopyIntoNewFile(member->source, member->copy.Writer(), member->md5, member->hashes,
                            member->total, progress);
  if (outcome != kCnxDone) return outcome;
  if (progress != nullptr) progress->End();
  bytes += member->total;
  members.push_back(std::move(member));
  return kCnxDone;
}

void CnxTreeBatch::Finish(const Replace& beforeReplace, const Report& report,
                          CnxProgress* progress) {
  // The group's copies reach the medium before anything vouches for them.
  std::vector<HANDLE> handles;
  for (const auto& member : members) handles.push_back(member->copy.Writer().GetHandle());
  size_t failedAt = 0;
  while (!handles.empty() && !CnxFlushTogether(handles.data(), handles.size(), &failedAt)) {
    // That file fails; the others' flushes are made again.
    const CnxTreeFile none;
    report(members[failedAt]->relative, kCnxSystemError, none);
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(failedAt));
    handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(failedAt));
  }

  for (auto& member : members) {
    member->md5.Finish();
    member->hashes.Finish();
  }
  if (members.size() > 1) {
    MediumReads reads;
    reads.members = &members;
    reads.Run();
  }

  std::vector<std::unique_ptr<Member>> placed;
  std::vector<CnxTreeFile> results;
  int stopped = 0;
  for (auto& member : members) {
    if (stopped || CnxInterrupted()) {
      stopped = 1;
      continue;
    }
    CnxTreeFile file;
    file.throughCache = !CnxReadsReachTheMedium(member->copy.Writer().GetHandle(),
                                                member->target.c_str());
    if (members.size() == 1) {
      // A file alone (a large one): read here, its progress shown.
      if (progress != nullptr) {
        progress->Begin(kCnxMediumPhase, member->total, CNX_SYSCALL(GetTickCount)());
      }
      member->medium =
          ReadBackFromMedium(member->copy.Writer(), member->total, member->hashes, progress);
      member->mediumError = GetLastError();
      if (progress != nullptr) progress->End();
    }
    const CnxOutcome outcome = member->medium;
    SetLastError(member->mediumError);
    if (outcome == kCnxInterrupted) {
      stopped = 1;
      continue;
    }
    if (outcome != kCnxDone) {
      report(member->relative, outcome, file);
      continue;
    }
    // The last moment to stop before the file is replaced.
    if (CnxInterrupted()) {
      stopped = 1;
      continue;
    }
    if (!beforeReplace(member->relative, member->source.GetHandle()) || !folder.Lock()) {
      report(member->relative, kCnxSystemError, file);
      continue;
    }
    if (!member->copy.TakeAttributes(member->target.c_str(), member->source.GetHandle()) ||
        !member->copy.PutInPlaceUnsynced(folder, member->target.c_str())) {
      const DWORD error = GetLastError();
      folder.Unlock();
      SetLastError(error);
      report(member->relative, kCnxSystemError, file);
      continue;
    }
    folder.Unlock();
    file.hex = member->md5.GetHex();
    file.bytes = member->total;
    placed.push_back(std::move(member));
    results.push_back(file);
  }
  // The renames on the medium at once, before the list vouches for them.
  const int synced = placed.empty() || folder.SyncNames();
  for (size_t i = 0; i < placed.size(); ++i) {
    report(placed[i]->relative, synced ? kCnxDone : kCnxSystemError, results[i]);
  }
  members.clear();
  bytes = 0;
  if (stopped) interrupted = 1;
}
