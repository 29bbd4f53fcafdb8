#pragma once

#include <QComboBox>

// A drop-down list that announces each opening before its popup shows, so that its
// owner can rebuild the entries first; typing into it opens it.
class TDropDownComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit TDropDownComboBox(QWidget* parent = nullptr);

    void showPopup() override;

  signals:
    void DropDown();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};
