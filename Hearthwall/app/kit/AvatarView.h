#pragma once
// A person's picture drawn from one text: the name of a symbol the catalog knows ("person.fill")
// is drawn as that symbol at 0.8 x the size, anything else (an emoji, a letter) as the text itself
// at the size. No frame and no colour of its own: it draws in the widget's foreground colour and
// the caller sizes the space around it. Main thread only.
#include <QString>
#include <QWidget>

class QPainter;

namespace hearthwall::kit {

class AvatarView : public QWidget {
 public:
  // `size` in device-independent pixels.
  explicit AvatarView(const QString& avatar = {}, int size = 22, QWidget* parent = nullptr);

  void setAvatar(const QString& avatar);
  QString avatar() const { return avatar_; }
  void setSize(int size);
  int avatarSize() const { return size_; }

  // Whether `avatar` draws as a symbol (true) or as text (false).
  static bool isSymbol(const QString& avatar);
  // Draws `avatar` at `size` centred in `area`, in `color`: for lists and maps that paint rows
  // themselves.
  static void paint(QPainter& painter, const QRectF& area, const QString& avatar, int size, const QColor& color);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString avatar_;
  int size_;
};

}  // namespace hearthwall::kit
