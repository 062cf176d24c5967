// The About box: the About picture, the program's title and its version.
#pragma once

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
 public:
  static constexpr const char* appTitle = "Tarnwick";

  explicit CAboutDlg(QWidget* parent = nullptr);

  // "Version: " and the program's version.
  static QString VersionText();
  QLabel* TitleLabel() const { return titleLabel; }
  QLabel* VersionLabel() const { return versionLabel; }

 private:
  QLabel* titleLabel = nullptr;
  QLabel* versionLabel = nullptr;
};
