#pragma once
// The running copy's ear: a local socket beside the instance lock. A second start finds the
// lock taken, asks the running copy through the socket to bring its window to the front, and
// ends without starting anything.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <string>

namespace pf::ui {

// The socket's name for the program in programFolder: the lock file's path with ".sock".
QString InstanceSocketName(const std::string& programFolder);

// Asks the copy running for programFolder to come to the front; true when it answered.
// Blocking, with a short time limit; needs no event loop.
bool AskRunningCopyToShow(const std::string& programFolder, int timeoutMs = 2000);

class InstanceServer : public QObject {
    Q_OBJECT
  public:
    // Listens at once; a socket left by a copy that crashed is replaced (the caller holds the
    // lock, so no live copy owns it).
    explicit InstanceServer(const std::string& programFolder, QObject* parent = nullptr);
    bool Listening() const { return m_server.isListening(); }

  signals:
    void showRequested();

  private:
    void Answer();
    QLocalServer m_server;
};

}  // namespace pf::ui
