#include "app/window/window_images.h"

#include <QFile>

#include "app/window/picture.h"

namespace mv {

Bytes WindowImageBytes(const char* name) {
  QFile file(QStringLiteral(":/images/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return Bytes();
  const QByteArray data = file.readAll();
  return Bytes(data.constData(), static_cast<size_t>(data.size()));
}

QImage WindowImage(const char* name) { return DecodePicture(WindowImageBytes(name)); }

}  // namespace mv
