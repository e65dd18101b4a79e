#pragma once
// The five application fonts, built once after the program's Manrope faces were added to the
// font database. Windows copy a font and change the copy; the shared fonts never change.
#include <QFont>

class appfonts {
 public:
  // Builds the record on the first call. Whatever thread asks first, the font database is
  // only touched on the GUI thread.
  static appfonts* instance();

  static const QFont& font0() { return instance()->f0; }
  static const QFont& font1() { return instance()->f1; }
  static const QFont& font2() { return instance()->f2; }
  static const QFont& font3() { return instance()->f3; }
  static const QFont& font4() { return instance()->f4; }

  // Resource names of the embedded faces, in the order they are added.
  static const char* const faceResources[3];

 private:
  appfonts();
  QFont f0, f1, f2, f3, f4;
};
