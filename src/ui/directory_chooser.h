#pragma once
// frmDirectory: a volume list and a folder tree. "Избор" gives the folder that the tree has
// open (a double click or Enter opens a folder; a single click only marks it).

#include <QDialog>
#include <QString>
#include <optional>

class QComboBox;
class QFileSystemModel;
class QLabel;
class QModelIndex;
class QTreeView;

namespace pf::ui {

class DirectoryChooser : public QDialog {
    Q_OBJECT
  public:
    explicit DirectoryChooser(QWidget* parent = nullptr);

    // The folder the tree has open, in the system's form.
    QString OpenFolder() const { return m_openFolder; }
    void OpenFolderAt(const QString& path);

    // Opens modally; the chosen folder, or nothing when closed without "Избор".
    static std::optional<QString> Choose(QWidget* parent);

  private:
    void ShowDrive(int index);

    QComboBox* m_drives = nullptr;  // Drive1
    QTreeView* m_tree = nullptr;    // Dir1
    QLabel* m_path = nullptr;
    QFileSystemModel* m_model = nullptr;
    QString m_openFolder;
};

}  // namespace pf::ui
