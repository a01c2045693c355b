/*
 * Helpers shared by both simulated peers. They parse command-line options and strict non-negative
 * numbers, and resolve the target address. They also raise the descriptor limit and read CPU time
 * and memory from /proc and getrusage. Visible renders raw bytes for messages. The functions hold
 * no shared state and can be called in any order.
 */
#include "sim/Comun.h"

#include "net/Escucha.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <netdb.h>
#include <sys/resource.h>
#include <unistd.h>
#include <uv.h>

namespace sim {

// Each argument from `desde` on must start with "--", and its name must be in `definidas`. A flag
// stores an empty string. A repeated option overwrites its earlier value. For example,
// "--port=1025" and "--port 1025" both give `valores["port"]` = "1025".
bool LeeOpciones(int argc, char** argv, int desde, const std::vector<DefOpcion>& definidas,
                 std::map<std::string, std::string>& valores, const char* orden) {
    for (int i = desde; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            std::fprintf(stderr, "kestavo-sim %s: unexpected argument '%s'\n", orden, a.c_str());
            return false;
        }
        std::string nombre = a.substr(2), valor;
        const size_t igual = nombre.find('=');
        const bool conIgual = igual != std::string::npos;
        if (conIgual) {
            valor = nombre.substr(igual + 1);
            nombre.resize(igual);
        }
        const DefOpcion* def = nullptr;
        for (const DefOpcion& d : definidas)
            if (nombre == d.nombre)
                def = &d;
        if (!def) {
            std::fprintf(stderr, "kestavo-sim %s: unrecognized option '--%s'\n", orden, nombre.c_str());
            return false;
        }
        if (def->conValor && !conIgual) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestavo-sim %s: option '--%s' requires an argument\n", orden, nombre.c_str());
                return false;
            }
            // Taken as the value even when it starts with "--".
            valor = argv[++i];
        } else if (!def->conValor && conIgual) {
            std::fprintf(stderr, "kestavo-sim %s: option '--%s' doesn't allow an argument\n", orden, nombre.c_str());
            return false;
        }
        valores[nombre] = valor;
    }
    return true;
}

// The whole text must parse, without range error, to a value of zero or more. "1.5" passes;
// "1.5s", "-1" and "" fail.
bool ANumero(const std::string& texto, double& valor) {
    if (texto.empty())
        return false;
    char* fin = nullptr;
    errno = 0;
    valor = std::strtod(texto.c_str(), &fin);
    return errno == 0 && *fin == '\0' && valor >= 0;
}

// Same rules as ANumero, for integers in the given base: "12" passes and "12x" fails.
bool AEntero(const std::string& texto, long long& valor, int base) {
    if (texto.empty())
        return false;
    char* fin = nullptr;
    errno = 0;
    valor = std::strtoll(texto.c_str(), &fin, base);
    return errno == 0 && *fin == '\0' && valor >= 0;
}

bool ResuelveDireccion(const std::string& host, int puerto, sockaddr_storage& direccion) {
    // The shared resolver returns an error text, empty on success.
    return ::ResuelveDireccion(QString::fromStdString(host), puerto, direccion).isEmpty();
}

// Moves the soft limit up to the hard one and reads it back to see what took effect. An unlimited
// result never warns, and a failing `getrlimit` skips both the change and the warning.
void SubeLimiteDescriptores(long necesarios) {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0)
        return;
    if (l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
        getrlimit(RLIMIT_NOFILE, &l);
    }
    if (l.rlim_cur != RLIM_INFINITY && long(l.rlim_cur) < necesarios)
        std::fprintf(stderr,
                     "kestavo-sim: warning: descriptor limit %ld is below the %ld needed; raise it with "
                     "'ulimit -n' (hard limit %ld)\n",
                     long(l.rlim_cur), necesarios, long(l.rlim_max));
}

double SegundosCpu(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string linea;
    if (!std::getline(f, linea))
        return -1;
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    const size_t p = linea.rfind(')');
    if (p == std::string::npos)
        return -1;
    // Skipping ") " puts the reader on the state, which is field 3 of the proc stat line.
    std::istringstream campos(linea.substr(p + 2));
    std::string c;
    unsigned long long utime = 0, stime = 0;
    // Fields 14 and 15 are user and system time in clock ticks. For example, 250 + 50 ticks at 100
    // ticks per second give 3.0 s. A line too short for field 15 returns -1.
    for (int campo = 3; campos >> c; ++campo) {
        if (campo == 14)
            utime = std::stoull(c);
        if (campo == 15) {
            stime = std::stoull(c);
            return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
        }
    }
    return -1;
}

double SegundosCpuPropios() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    // Seconds and microseconds are summed separately and then joined.
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Returns the number after the first line that begins with "clave:". `atol` skips the blanks and
// stops at " kB". A missing file or key gives -1.
long MemoriaKb(int pid, const char* clave) {
    std::ifstream f(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string linea;
    const std::string prefijo = std::string(clave) + ":";
    while (std::getline(f, linea))
        if (linea.rfind(prefijo, 0) == 0)
            return std::atol(linea.c_str() + prefijo.size());
    return -1;
}

std::string Visible(QByteArrayView datos) {
    std::string s;
    // Only the first 120 bytes are shown. LF and CR get names, other bytes outside 32..126 show as
    // two hex digits, and "..." marks a cut.
    for (qsizetype i = 0; i < datos.size() && i < 120; ++i) {
        const unsigned char c = uchar(datos[i]);
        if (c == '\n')
            s += "<LF>";
        else if (c == '\r')
            s += "<CR>";
        else if (c < 32 || c > 126) {
            char b[8];
            std::snprintf(b, sizeof b, "<%02X>", c);
            s += b;
        } else
            s += char(c);
    }
    if (datos.size() > 120)
        s += "...";
    return s;
}

}  // namespace sim
