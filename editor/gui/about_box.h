// "About  Quillferer 98": the program icon, its name and version, and OK.
#pragma once
#include <QDialog>

namespace editorgui {

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace editorgui
