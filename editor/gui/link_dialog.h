// "Map DOS Filename Extension": one link's four fields and its direction. OK
// checks the fields and asks before a link that replaces others.
#pragma once
#include <QDialog>

#include "map/link_fields.h"
#include "shared/emap_file.h"

class QLineEdit;
class QRadioButton;
class QPushButton;

namespace editorgui {

class LinkDialog : public QDialog {
  Q_OBJECT
 public:
  // `list` is the map the link would go into (for the replacement question).
  LinkDialog(const ExtMapFileEntry& record, const ExtMapFile& list, QWidget* parent = nullptr);

  // The record after OK: creator and type padded to four characters.
  const ExtMapFileEntry& link() const { return link_; }

  QLineEdit* field(editor::LinkField f) const;
  QRadioButton* macToPc() const { return macToPc_; }
  QRadioButton* pcToMac() const { return pcToMac_; }
  QRadioButton* both() const { return both_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* helpButton() const { return help_; }

  // A drop's creator and type, each only when obtained.
  void fillCodes(const QString& creator, const QString& type);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void tryAccept();

  const ExtMapFile& list_;
  ExtMapFileEntry link_;
  QLineEdit* app_;
  QLineEdit* extension_;
  QLineEdit* creator_;
  QLineEdit* type_;
  QRadioButton* macToPc_;
  QRadioButton* pcToMac_;
  QRadioButton* both_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* help_;
};

}  // namespace editorgui
