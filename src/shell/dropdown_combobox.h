#pragma once

#include <QComboBox>

// A drop-down list that announces each opening before its popup shows, so that its
// owner can rebuild the entries first. Typing into it opens it; once it is made editable,
// typing goes into its text instead, announced before each key is taken.
class TDropDownComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit TDropDownComboBox(QWidget* parent = nullptr);

    void showPopup() override;

  signals:
    void DropDown();
    void Typing();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};
