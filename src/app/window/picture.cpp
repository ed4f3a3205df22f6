/*
 * Decodes picture bytes into a QImage behind three checks: the encoded size, the side lengths the
 * format declares before decoding, and the sides of the decoded image. Any refusal or decoding
 * failure gives a null image.
 */
#include "app/window/picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "base/log.h"

namespace mv {

void InstallPictureLimits() { QImageReader::setAllocationLimit(kPictureAllocationLimitMb); }

QImage DecodePicture(const Bytes& bytes) {
  if (bytes.empty()) return QImage();
  if (bytes.size() > kMaxPictureBytes) {
    MV_LOG_WARNING(log::kApp) << "picture of " << bytes.size() << " bytes refused";
    return QImage();
  }
  // fromRawData does not copy, so `bytes` must outlive the buffer and the reader; both end within
  // this call.
  const QByteArray data =
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // The declared size, when the format states one, is checked before anything is allocated.
  const QSize declared = reader.size();
  if (declared.isValid() &&
      (declared.width() > kMaxPictureSide || declared.height() > kMaxPictureSide)) {
    MV_LOG_WARNING(log::kApp) << "picture of " << declared.width() << "x" << declared.height()
                              << " refused";
    return QImage();
  }
  QImage image;
  if (!reader.read(&image)) {
    MV_LOG_DEBUG(log::kApp) << "undecodable picture: " << reader.errorString().toStdString();
    return QImage();
  }
  // Checked again after decoding, because a format need not declare its size up front.
  if (image.width() > kMaxPictureSide || image.height() > kMaxPictureSide) return QImage();
  return image;
}

}  // namespace mv
