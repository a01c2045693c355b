#pragma once
#include <QByteArrayView>

#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>

// What both simulated peers need: options, addresses, descriptor limit, /proc readings.
namespace sim {

struct DefOpcion {
    const char* nombre;  // without the leading "--"
    bool conValor;
};

// Reads "--name value", "--name=value" and bare flags. Prints the error and returns false
// on an unknown option or a missing value.
bool LeeOpciones(int argc, char** argv, int desde, const std::vector<DefOpcion>& definidas,
                 std::map<std::string, std::string>& valores, const char* orden);

bool ANumero(const std::string& texto, double& valor);
bool AEntero(const std::string& texto, long long& valor, int base = 10);

// IPv4 or IPv6 literal, or a host name resolved once.
bool ResuelveDireccion(const std::string& host, int puerto, sockaddr_storage& direccion);

// Raises the soft descriptor limit to the hard one; warns when it stays below `necesarios`.
void SubeLimiteDescriptores(long necesarios);

// CPU seconds (user + system) of a process, or a negative value when it cannot be read.
double SegundosCpu(int pid);
// CPU seconds (user + system) of this process.
double SegundosCpuPropios();
// A "Vm..." line of /proc/<pid>/status in kB (pid 0 for this process), or -1.
long MemoriaKb(int pid, const char* clave);

// Printable form of raw bytes for messages: control bytes as <XX>, at most 120 bytes.
std::string Visible(QByteArrayView datos);

// Milliseconds of the monotonic clock as a double, from nanoseconds.
inline double Ms(unsigned long long ns) { return double(ns) / 1e6; }

}  // namespace sim
