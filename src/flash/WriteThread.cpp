#include "WriteThread.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "CommandSet.h"
#include "Compatibility.h"
#include "Tick.h"
#include "Words.h"

namespace updater {

void TJobProgress::Update(const TJobSteps& steps) {
  bool notify = false;
  {
    std::lock_guard lock(mutex_);
    steps_ = steps;
    notify = std::exchange(taken_, false);
  }
  if (notify && notify_) {
    notify_();
  }
}

TJobSteps TJobProgress::Take() {
  std::lock_guard lock(mutex_);
  taken_ = true;
  return steps_;
}

TWriteThread::TWriteThread(TDispatcher& dispatcher, TWriteHost& host, const TDeviceChannel& channel,
                           TJobDevice device, TLogSink sink, TJobProgress& progress)
    : TWorkerThread(dispatcher),
      host_(host),
      channel_(channel),
      device_(std::move(device)),
      sink_(std::move(sink)),
      progress_(progress) {}

TWriteThread::~TWriteThread() {
  Join();
}

void TWriteThread::Abandon() {
  abandoned_ = true;
  Terminate();
}

void TWriteThread::Log(int level, std::string text) {
  if (abandoned_) {
    return;
  }
  if (!HandOverLine(sink_, MakeLogEntry(level, device_.Address.Id, std::move(text)))) {
    Abandon();
  }
}

void TWriteThread::EnterPhase(TJobPhase phase) {
  outcome_.Phase = phase;
  outcome_.Steps.Phase = phase;
}

void TWriteThread::ShowSteps() {
  TJobSteps& steps = outcome_.Steps;
  if (requests_ != nullptr) {
    steps.Retries = requests_->Retries();
  }
  steps.FlashMs =
      flash_start_tick_ == 0 ? 0 : static_cast<int32_t>(TickCount() - flash_start_tick_);
  steps.ElapsedMs = ElapsedMs();
  if (abandoned_ || steps.TotalParts <= 0) {
    return;
  }
  if (dispatcher_.ShuttingDown()) {
    Abandon();
    return;
  }
  progress_.Update(steps);
}

int32_t TWriteThread::ElapsedMs() const {
  return static_cast<int32_t>(TickCount() - start_tick_);
}

void TWriteThread::PartWritten() {
  ++outcome_.Steps.PartsDone;
  ++outcome_.Steps.PartsWritten;
  ShowSteps();
}

TWriteThread::TLoad TWriteThread::LoadImage() {
  EnterPhase(TJobPhase::Loading);
  TImageError error = TImageError::None;
  try {
    if (!Synchronize([&] { error = host_.LoadImage(blocks_, outcome_.Image); })) {
      Abandon();
      return TLoad::Refused;
    }
  } catch (const std::exception& failure) {
    // The load could not be run at all (the main thread ran out of memory, say); the job
    // fails, the program goes on.
    Log(kLogError, words::NoResources(failure.what()));
    return TLoad::Failed;
  } catch (...) {
    return TLoad::Failed;
  }
  if (error == TImageError::TooLarge) {
    // The host logs a failed load's own lines; an oversize payload is this job's to tell.
    Log(kLogError, words::ImageTooLarge());
  }
  return error == TImageError::None ? TLoad::Loaded : TLoad::Failed;
}

void TWriteThread::SelectSectorMap() {
  const TDeviceFacts& facts = device_.Facts;
  const TSectorMapChoice choice = ChooseSectorMap(facts.ProcessorId, facts.BootLoader.Suffix);
  if (!choice.KnownProcessor) {
    Log(kLogNormal, words::UnknownProcessor(facts.ProcessorId));
  }
  map_ = choice.Map;
  first_sector_ = map_->FirstSector;
  last_sector_ = map_->LastSector;
}

int32_t TWriteThread::SectorParts(int32_t sector) const {
  return map_->Sectors[static_cast<size_t>(sector)].Size / 512;
}

bool TWriteThread::SectorEmpty(int32_t sector) const {
  const TSector& place = map_->Sectors[static_cast<size_t>(sector)];
  const auto begin = image_.begin() + place.Address;
  return std::all_of(begin, begin + place.Size, [](uint8_t byte) { return byte == 0xFF; });
}

int32_t TWriteThread::BuildImage() {
  if (map_ == nullptr || first_sector_ < 0 || last_sector_ < 0 || last_sector_ < first_sector_ ||
      static_cast<size_t>(last_sector_) >= map_->Sectors.size()) {
    return kWriteNoSectorMap;
  }
  const uint32_t writable_end = map_->WritableEnd();
  if (writable_end > kMaxFlashImageSize) {
    return kWriteNoSectorMap;
  }
  const int64_t first_address = map_->Sectors[static_cast<size_t>(first_sector_)].Address;
  // The loader gives an image's single block no address: it goes to the first sector.
  const auto destination = [&](const TFirmwareBlock& block) {
    return block.Address >= 0 ? block.Address : first_address;
  };
  int64_t data_end = 0;
  for (const auto& block : blocks_) {
    const int64_t end = destination(*block) + static_cast<int64_t>(block->Data.size());
    if (end > static_cast<int64_t>(writable_end)) {
      return kWriteBlockOutside;
    }
    data_end = std::max(data_end, end);
  }
  // The sectors past the data would hold nothing but erased bytes and are never written, so the
  // image ends with the sector that holds the data's last byte; filling the rest was up to half
  // a megabyte of work and memory for every job.
  while (last_sector_ >= first_sector_ &&
         map_->Sectors[static_cast<size_t>(last_sector_)].Address >= data_end) {
    --last_sector_;
  }
  int64_t image_size = data_end;
  if (last_sector_ >= first_sector_) {
    const TSector& last = map_->Sectors[static_cast<size_t>(last_sector_)];
    image_size = std::max<int64_t>(image_size, last.Address + last.Size);
  }
  image_.assign(static_cast<size_t>(image_size), 0xFF);
  for (const auto& block : blocks_) {
    std::copy(block->Data.begin(), block->Data.end(), image_.begin() + destination(*block));
  }
  while (last_sector_ >= first_sector_ && SectorEmpty(last_sector_)) {
    --last_sector_;
  }
  if (last_sector_ < first_sector_) {
    return kWriteNoData;
  }
  const TSector& last = map_->Sectors[static_cast<size_t>(last_sector_)];
  outcome_.Steps.TotalParts =
      static_cast<int32_t>((last.Address + last.Size - first_address) / 512);
  return kWriteSucceeded;
}

void TWriteThread::RunSectors() {
  Log(kLogNormal, words::SectorRange(first_sector_, last_sector_));
  TJobSteps& steps = outcome_.Steps;
  steps.PartsDone = 0;
  for (int32_t sector = first_sector_; sector <= last_sector_; ++sector) {
    if (!SectorEmpty(sector)) {
      ++steps.SectorsToWrite;
      steps.PartsToWrite += SectorParts(sector);
    }
  }
  if (abandoned_) {
    // Shutting down before the device was touched: leave it alone.
    outcome_.ResultCode = kWriteInterrupted;
    return;
  }
  EnterPhase(TJobPhase::Opening);
  TOpened opened = channel_.Open(device_.Address);
  if (!opened.Device) {
    // Nothing was sent: the device is gone, another program holds it, or the machine is out
    // of what an open needs (then the tracker is fine, and the job says so plainly).
    if (opened.Failure.NoResources()) {
      outcome_.Reason = std::strerror(opened.Failure.Errno);
      Log(kLogError, words::NoResources(outcome_.Reason));
      outcome_.ResultCode = kWriteNoResources;
      return;
    }
    Log(kLogError, opened.Failure.Held() ? words::HeldByAnotherProgram(opened.Failure.Path)
                                         : words::OpenFailedLine());
    outcome_.ResultCode = kWriteOpenFailed;
    return;
  }
  if (const std::optional<TLatencyNotice>& notice = opened.Device->LatencyNotice()) {
    Log(kLogNormal, words::LatencyRefused(notice->Path, notice->Why));
  }
  RunSectorLoop(*opened.Device);
  // The guard closes the device whatever the loop did; close it here, before the job's end is
  // told, so that a tracker that is written again finds it free.
  opened.Device->Close();
}

void TWriteThread::RunSectorLoop(TOpenDevice& device) {
  const TDeviceFacts& facts = device_.Facts;
  TFlashRequests requests(
      device, *map_, image_,
      UsesNewerCommands(facts.ProcessorId, facts.BootLoader, outcome_.Image.Version), start_tick_,
      *this);
  requests_ = &requests;
  // The pace is measured from the first request on: the image load and the open are no part of
  // what is left.
  flash_start_tick_ = TickCount();
  if (flash_start_tick_ == 0) {
    flash_start_tick_ = 1;
  }
  TJobSteps& steps = outcome_.Steps;
  int32_t sector = first_sector_;
  for (; sector <= last_sector_ && !Stopped(); ++sector) {
    Log(kLogNormal, words::Reflashing(ElapsedMs(), sector));
    if (SectorEmpty(sector)) {
      Log(kLogNormal, words::EmptySector(ElapsedMs(), sector));
      steps.PartsDone += SectorParts(sector);
      ShowSteps();
      continue;
    }
    EnterPhase(TJobPhase::Erasing);
    if (!requests.EraseSector(sector)) {
      outcome_.ResultCode = kWriteEraseFailed;
      break;
    }
    ++steps.SectorsErased;
    ShowSteps();
    EnterPhase(TJobPhase::Writing);
    if (!requests.WriteSector(sector)) {
      if (!requests.Stopped()) {
        outcome_.ResultCode = kWriteWriteFailed;
      }
      break;
    }
    ++steps.SectorsWritten;
  }
  outcome_.LastReply = requests.LastReply();
  steps.Retries = requests.Retries();
  steps.FlashMs = static_cast<int32_t>(TickCount() - flash_start_tick_);
  requests_ = nullptr;
  // A loop the terminate flag (or a refused hand-over) cut short has not written the image.
  if (outcome_.ResultCode == kWriteSucceeded && sector <= last_sector_) {
    outcome_.ResultCode = kWriteInterrupted;
  }
  const TJobPhase failed_in = outcome_.Phase;
  EnterPhase(TJobPhase::Finishing);
  requests.SendFinish(outcome_.ResultCode == kWriteSucceeded);
  if (outcome_.ResultCode != kWriteSucceeded) {
    EnterPhase(failed_in);  // the outcome names where it failed, not the finishing request
  }
}

void TWriteThread::Execute() {
  outcome_ = TJobOutcome{};
  outcome_.Device = device_.Address.Id;
  start_tick_ = TickCount();
  flash_start_tick_ = 0;
  requests_ = nullptr;

  switch (LoadImage()) {
    case TLoad::Refused:
      outcome_.ResultCode = kWriteInterrupted;
      break;
    case TLoad::Failed:
      outcome_.ResultCode = kWriteLoadFailed;
      break;
    case TLoad::Loaded:
      EnterPhase(TJobPhase::Checking);
      SelectSectorMap();
      outcome_.ResultCode = BuildImage();
      if (!CheckCompatibility(device_.Facts, outcome_.Image.Version)) {
        outcome_.ResultCode = kWriteIncompatible;
      }
      if (outcome_.ResultCode == kWriteSucceeded) {
        RunSectors();
      }
      break;
  }
  if (outcome_.ResultCode == kWriteSucceeded) {
    EnterPhase(TJobPhase::Ended);
  }

  FreeBlocks(blocks_);
  image_.clear();
  image_.shrink_to_fit();
  outcome_.FirstSector = first_sector_;
  outcome_.LastSector = last_sector_;
  outcome_.Elapsed = static_cast<int32_t>(TickCount() - start_tick_);
  outcome_.Steps.ElapsedMs = outcome_.Elapsed;
}

}  // namespace updater
