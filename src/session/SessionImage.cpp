// The image source: the embedded image, or the file a front names in file mode; its loading
// for a job (inside the job's synchronous call) and for the read button or a start-up check.
// Every load reads the source afresh and says which bytes it took: their version and SHA-256
// travel with the job that flashes them. Bytes the same as the last load's have its digest.
//
// Main thread only.

#include <QCryptographicHash>
#include <QFile>
#include <optional>
#include <vector>

#include "EmbeddedImage.h"
#include "FirmwareFileReader.h"
#include "UpdaterSession.h"
#include "Words.h"

namespace updater {

namespace {

std::string Sha256(const std::vector<uint8_t>& bytes) {
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(bytes.size()));
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace

TImageError TUpdaterSession::LoadCurrentImage(TImageInfo* loaded) {
  TFirmwareBlockList blocks;
  TImageInfo image;
  const TImageError error = LoadImage(blocks, image);
  if (loaded != nullptr) {
    *loaded = image;
  }
  return error;
}

TImageError TUpdaterSession::LoadImage(TFirmwareBlockList& blocks, TImageInfo& image) {
  if (!blocks.empty()) {
    FreeBlocks(blocks);
  }
  image = TImageInfo{};
  if (file_mode_) {
    image.File = image_file_.toStdString();
  }
  const TImageError error =
      file_mode_ ? LoadImageFile(blocks, image) : LoadImageResource(blocks, image);
  if (error == TImageError::TooLarge) {
    return error;  // the caller tells it: a box in the window, a line of the job's
  }
  if (error != TImageError::None) {
    log_.Add(kLogError, std::nullopt, words::ImageLoadFailed());
    return error;
  }
  image.Loaded = true;
  emit ImageLoaded(image);
  log_.Add(kLogNormal, std::nullopt, words::ImageLoadedFrom(file_mode_ ? &image.File : nullptr));
  log_.Add(kLogNormal, std::nullopt, words::ImageVersionLine(image.Version));
  log_.Add(kLogNormal, std::nullopt, words::ImageDateLine(image.Version));
  return TImageError::None;
}

TImageError TUpdaterSession::LoadImageFile(TFirmwareBlockList& blocks, TImageInfo& image) {
  const QByteArray path = QFile::encodeName(image_file_);
  TFirmwareFile file = ReadFirmwareFile(path.toStdString());
  switch (file.Status) {
    case TFirmwareFile::kNotFound:
      log_.Add(kLogError, std::nullopt, words::ImageFileNotFound(image.File));
      return TImageError::NotFound;
    case TFirmwareFile::kUnreadable:
      return TImageError::Unreadable;
    case TFirmwareFile::kTooLarge:
      // No image this long can pass the check; its length word decides which of the check's
      // outcomes the whole file would have met, without reading it.
      if (!file.LengthWordMatches) {
        log_.Add(kLogError, std::nullopt, words::ImageErrorLine(TImageError::WrongSize));
        return TImageError::WrongSize;
      }
      return TImageError::TooLarge;
    case TFirmwareFile::kRead:
      break;
  }
  return CheckImage(file.Bytes, blocks, image);
}

TImageError TUpdaterSession::LoadImageResource(TFirmwareBlockList& blocks, TImageInfo& image) {
  std::optional<std::vector<uint8_t>> bytes = ReadEmbeddedImage();
  if (!bytes || bytes->empty()) {
    return TImageError::NoResource;
  }
  return CheckImage(*bytes, blocks, image);
}

// The digest is of the bytes as read: the check zeroes the checksum field in place.
TImageError TUpdaterSession::CheckImage(std::vector<uint8_t>& bytes, TFirmwareBlockList& blocks,
                                        TImageInfo& image) {
  if (digest_.empty() || bytes != digested_) {
    digest_ = Sha256(bytes);
    digested_ = bytes;
  }
  image.Sha256 = digest_;
  const TImageCheck check = ParseFirmwareImage(bytes.data(), bytes.size(), image.Version, blocks);
  if (check.BadBuildDate) {
    log_.Add(kLogError, std::nullopt, words::BadBuildDate());
  }
  if (check.Error != TImageError::TooLarge) {
    if (const std::string line = words::ImageErrorLine(check.Error); !line.empty()) {
      log_.Add(kLogError, std::nullopt, line);
    }
  }
  return check.Error;
}

}  // namespace updater
