#pragma once
// frmDirectory: a volume list, a folder tree and a line with the folder to take. "Избор" takes
// the folder the line names: the highlighted folder of the tree, else the open one, or a path
// typed or pasted into the line. The desktop's own folder dialog is a button away.

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QModelIndex;
class QTreeView;

namespace pf::ui {

class DirectoryChooser : public QDialog {
    Q_OBJECT
  public:
    // startFolder: the folder box's text; the tree opens there, or at its nearest existing
    // parent, or at the working folder when it names nothing.
    explicit DirectoryChooser(const QString& startFolder = QString(), QWidget* parent = nullptr);

    // The folder the tree has open, and the one "Избор" would take now, in the system's form.
    QString OpenFolder() const { return m_openFolder; }
    QString ChosenFolder() const;
    void OpenFolderAt(const QString& path);

    void accept() override;

    // Opens modally; the chosen folder, or nothing when closed without "Избор".
    static std::optional<QString> Choose(QWidget* parent, const QString& startFolder = QString());

    // Stands in for the desktop's folder dialog (tests): gets the folder to start at, returns
    // the chosen one or an empty text. An empty function restores the real dialog.
    using SystemDialog = std::function<QString(QWidget* parent, const QString& start)>;
    static void SetSystemDialog(SystemDialog dialog);

  private:
    void ShowDrive(int index);
    void Highlighted(const QModelIndex& index);
    void BrowseWithSystemDialog();
    void KeepOpenFolderInView(const QString& loaded);

    QComboBox* m_drives = nullptr;  // Drive1
    QTreeView* m_tree = nullptr;    // Dir1
    QLineEdit* m_path = nullptr;    // txtPath
    QFileSystemModel* m_model = nullptr;
    QString m_openFolder;
};

}  // namespace pf::ui
