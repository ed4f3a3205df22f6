/*
 * Reads the pictures stored as Qt resources under ":/images/": their raw bytes by name, the
 * decoded image built from those bytes, and one icon holding the program picture at each stored
 * size.
 */
#include "app/window/window_images.h"

#include <QFile>

#include "app/window/picture.h"

namespace mv {

Bytes WindowImageBytes(const char* name) {
  QFile file(QStringLiteral(":/images/") + QString::fromLatin1(name));
  // An unknown name or a resource that will not open gives empty Bytes, not an error.
  if (!file.open(QIODevice::ReadOnly)) return Bytes();
  const QByteArray data = file.readAll();
  return Bytes(data.constData(), static_cast<size_t>(data.size()));
}

QImage WindowImage(const char* name) { return DecodePicture(WindowImageBytes(name)); }

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/images/marlinview_%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace mv
