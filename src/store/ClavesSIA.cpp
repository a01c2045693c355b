/*
 * Loads per-account AES keys from a text file of "account=key" lines, and loads them again only
 * when the file's lstat signature changes: existence, size, modification time, mode or owner.
 * Revisa compares a fresh lstat with the last one seen and clears the table. It then opens the
 * name without following links and uses fstat on the open descriptor to require a regular file,
 * owned by the effective uid, with no group or other read or write bits. Only then does it disable
 * core dumps and parse with LeeTexto. Any refusal leaves the table empty and logs one line.
 */
#include "store/ClavesSIA.h"

#include <QFile>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "base/RegistroLog.h"

namespace {
bool EsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// An empty view counts as all hex, because std::all_of over no elements is true, so the length
// checks in LeeTexto do the real work of rejecting empty fields.
bool TodoHex(QByteArrayView s) { return std::all_of(s.begin(), s.end(), EsHex); }

// Keys in memory must not end up in a core file, nor be read by another process of the account
// through /proc or ptrace.
void SinVolcados() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit cero{0, 0};
    // Both the soft and the hard limit are set to zero. An unprivileged process cannot raise the
    // hard limit again, so this holds for the rest of the process's life.
    setrlimit(RLIMIT_CORE, &cero);
}
}  // namespace

QHash<QByteArray, QByteArray> ClavesSIA::LeeTexto(QByteArrayView texto, QList<int>* malas) {
    QHash<QByteArray, QByteArray> r;
    int numero = 0;
    // The text is split on '\n' only; a trailing '\r' goes away with trimmed(). numero counts
    // every line, including blank and comment lines, so the 1-based numbers reported in malas
    // match the file's own lines.
    for (QByteArrayView linea : QByteArray(texto.toByteArray()).split('\n')) {
        ++numero;
        linea = linea.trimmed();
        if (linea.isEmpty() || linea.startsWith('#'))
            continue;
        const qsizetype igual = linea.indexOf('=');
        // A line with no '=' leaves both views empty, so it fails the size test below and is
        // reported as bad rather than skipped.
        const QByteArrayView cuenta = igual < 0 ? QByteArrayView() : linea.first(igual).trimmed();
        const QByteArrayView clave = igual < 0 ? QByteArrayView() : linea.sliced(igual + 1).trimmed();
        // Accounts must have 3 to 16 hex digits. Keys of 32, 48 or 64 hex digits decode to 16, 24
        // or 32 bytes, the AES-128, 192 and 256 key sizes.
        const bool bien = cuenta.size() >= 3 && cuenta.size() <= 16 && TodoHex(cuenta)
                          && (clave.size() == 32 || clave.size() == 48 || clave.size() == 64) && TodoHex(clave);
        if (bien)
            r.insert(cuenta.toByteArray().toUpper(), QByteArray::fromHex(clave.toByteArray()));
        else if (malas)
            *malas += numero;
    }
    return r;
}

void ClavesSIA::Revisa(RegistroLog& log) {
    Firma f;
    struct stat st {};
    const QByteArray ruta = QFile::encodeName(Archivo);
    // The name itself, not what it may point to: a link is seen (and refused) as such.
    if (::lstat(ruta.constData(), &st) == 0) {
        f.existe = true;
        f.tam = st.st_size;
        f.segundos = st.st_mtim.tv_sec;
        f.nanos = st.st_mtim.tv_nsec;
        f.modo = st.st_mode;
        f.duenio = st.st_uid;
    }
    // The signature is stored even when the file was refused, so a refused or missing file is
    // reported once and not again until it changes.
    if (leida && f == vista)
        return;
    // A file missing on the very first look is silent; only a file that disappears after an
    // earlier look is logged.
    const bool primera = !leida;
    leida = true;
    vista = f;
    // The table is emptied before any check, so every early return below leaves Cantidad() at
    // zero.
    claves.clear();
    if (!f.existe) {
        if (!primera)
            log.Log(QStringLiteral("Claves SIA: ") + Archivo + QStringLiteral(" ya no existe; las tramas cifradas se responden NAK"));
        return;
    }
    // O_NOFOLLOW makes open fail with ELOOP when the name is a symbolic link. O_NONBLOCK keeps
    // open from waiting if a FIFO sits in the file's place.
    const int fd = ::open(ruta.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        log.Log(QStringLiteral("Error leyendo claves SIA de ") + Archivo + QStringLiteral(": ") +
                (e == ELOOP ? QStringLiteral("es un enlace simbólico, no se sigue") : QString::fromLocal8Bit(std::strerror(e))));
        return;
    }
    QFile archivo;
    // With AutoCloseHandle the QFile owns fd from here on, so the later early returns close it
    // when archivo is destroyed. Only a failed open needs the explicit close.
    if (!archivo.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        log.Log(QStringLiteral("Error leyendo claves SIA de ") + Archivo + QStringLiteral(": ") + archivo.errorString());
        return;
    }
    // The file actually opened, not what the name pointed to a moment ago.
    struct stat abierto {};
    if (::fstat(fd, &abierto) != 0 || !S_ISREG(abierto.st_mode)) {
        log.Log(QStringLiteral("Claves SIA: no se usa ") + Archivo + QStringLiteral(" porque no es un archivo común"));
        return;
    }
    if (abierto.st_uid != ::geteuid()) {
        log.Log(QStringLiteral("Claves SIA: no se usa ") + Archivo +
                QStringLiteral(" porque su dueño (uid %1) no es la cuenta del receptor (uid %2); "
                               "las tramas cifradas se responden NAK")
                    .arg(abierto.st_uid)
                    .arg(::geteuid()));
        return;
    }
    // Masking with 07777 keeps the permission and special bits. Only group and other read or write
    // bits cause refusal, so 0600 and 0700 pass, while 0640 or 0604 are refused.
    const unsigned modo = abierto.st_mode & 07777;
    if (modo & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        log.Log(QStringLiteral("Claves SIA: no se usa ") + Archivo +
                QStringLiteral(" porque otros usuarios pueden leerlo (permisos %1); déjelo con permisos 0600 (chmod 600). "
                               "Las tramas cifradas se responden NAK")
                    .arg(modo, 4, 8, QLatin1Char('0')));
        return;
    }
    // Dumps are disabled only once the file has passed every check, just before the key bytes are
    // read into memory.
    SinVolcados();
    QList<int> malas;
    claves = LeeTexto(archivo.readAll(), &malas);
    for (int n : malas)
        log.Log(QStringLiteral("Claves SIA: línea %1 de ").arg(n) + Archivo +
                QStringLiteral(" ignorada (se espera cuenta=clave, la clave con 32, 48 o 64 dígitos hexadecimales)"));
    // Only the number of accounts is logged, never the key bytes.
    log.Log(QStringLiteral("Claves SIA: %1 cuenta(s) con clave en ").arg(claves.size()) + Archivo);
}
