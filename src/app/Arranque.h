#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QSocketNotifier;

// What the program entry needs before the receiver exists: the command line, the one-copy
// lock, the data folder and the termination signals. Nothing here touches the windows.

inline constexpr char MUTEX_INSTANCIA[] = "Wiyxci\\Zcyrknl_Qwxrvsk_Yfifjgsh";
inline constexpr char TITULO_YA_EJECUTANDO[] = "Kestavo - Virelion";
inline constexpr char TEXTO_YA_EJECUTANDO[] =
    "Kestavo ya se está ejecutando en esta PC.\r\n\r\nSolo se permite una copia del programa a la vez.";

struct Opciones {
    bool sinVentana = false;
    QString carpeta; // empty: beside the executable
};

// Reads the command line. Answers the exit code when the program must end at once (help,
// version, a wrong option), with the text already printed.
std::optional<int> LeeOpciones(int argc, char** argv, Opciones& o);

// Exit code of a service that finds another copy running: not 0, so that systemd tries again.
inline constexpr int SALIDA_OTRA_COPIA = 3;

// The one-copy lock: an abstract Unix socket bound and listening under the instance name. Every
// account of the machine sees the same name and the kernel frees it with the process. Answers
// the descriptor to keep open while the program runs, or -1 when another copy holds it; then
// `titular` names the holder (process and account, from the socket's peer credentials).
int TomaInstancia(QString* titular = nullptr);
// Answers (accepts and closes) the copies that ask who holds the lock, so that they never wait.
void AtiendeInstancia(int fd, QObject* padre);

// The data folder's own lock: flock on Kestavo.bloqueo in it (never through a link, mode 0600),
// so that two copies never share one database whatever their lock names. Answers the
// descriptor to keep open, or -1 with the reason in `error`.
int BloqueaCarpeta(const QString& carpeta, QString& error);

// Creates the folder when missing and checks that files can be written in it.
bool PreparaCarpeta(const QString& carpeta, QString& error);

// SIGTERM, SIGINT and SIGHUP reach the event loop as a call to `alTerminar`.
class SenalesTerminacion : public QObject {
    Q_OBJECT
public:
    explicit SenalesTerminacion(std::function<void()> alTerminar, QObject* parent = nullptr);
    ~SenalesTerminacion() override;

private:
    std::function<void()> alTerminar;
    QSocketNotifier* aviso = nullptr;
};
