#pragma once
// The running copy's ear: a local socket beside the instance lock. A second start finds the
// lock taken, asks the running copy through the socket to bring its window to the front, and
// ends without starting anything.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instance_lock.h"

namespace pf::ui {

inline constexpr std::string_view kInstanceLockRefusedText =
    "Програмата не може да провери дали вече работи с тази папка.\n";
inline constexpr std::string_view kInstanceLockRefusedAdvice =
    "\nАко е останала от друг потребител, тя трябва да бъде изтрита; иначе задайте "
    "XDG_RUNTIME_DIR.";
inline constexpr std::string_view kInstanceNoAnswerText = "Програмата вече работи с папката ";
inline constexpr std::string_view kInstanceNoAnswerAdvice =
    "\nТя не отговаря. Затворете я (или прекратете процеса) и опитайте отново.";

// How a start goes on: with the instance lock, or ended because the running copy was brought
// to the front, or ended with the problem to show.
struct InstanceStart {
    std::optional<InstanceLock> lock;
    bool shown = false;
    std::string problem;
};

// Takes the instance lock for programFolder. Held by a running copy, that copy is asked to come
// to the front; one that does not answer (still starting, ending, or hung) is asked again until
// patienceMs have passed, and the lock is taken over as soon as its holder has ended. A lock
// that cannot be taken or belongs to no copy of the user's is a problem, never a silent end.
InstanceStart TakeInstance(const std::string& programFolder, int patienceMs = 5000);

// The socket's name for the program in programFolder: the lock file's path with ".sock"
// (empty when the lock's folder is refused).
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
