/*
 * Command-line front end of the simulator. main turns a bare -h or -v into its long form and
 * dispatches on the first argument to Comunicadores or Automatizacion. Each of these reads the
 * options into a name-to-value map and prints its help on --help. Otherwise it checks every value,
 * copies it into its Config struct and returns the status of EjecutaComunicadores or
 * EjecutaAutomatizacion. A rejected value ends the run with status 2 through Uso, before the
 * runner is called.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/Automatizacion.h"
#include "sim/Comun.h"
#include "sim/Comunicadores.h"

using namespace sim;

namespace {

// Printed to standard output, with status 0, for a lone --help, and to standard error, with status
// 2, when no command is given.
const char* kAyudaGeneral =
    "Usage: kestavo-sim COMMAND [OPTION]...\n"
    "Load and conformance tool for the Kestavo alarm receiver: plays the receiver's\n"
    "peers, checks every answer byte by byte and reports what it saw.\n"
    "\n"
    "Commands:\n"
    "  communicators   play alarm communicators (SIA DC-09, NTCOM) on the communicator port\n"
    "  automation      play the monitoring software on the Sur-Gard output port\n"
    "\n"
    "Run 'kestavo-sim COMMAND --help' for the options of a command.\n";

// Printed to standard output by Comunicadores on --help, which then returns 0.
const char* kAyudaComunicadores =
    "Usage: kestavo-sim communicators [OPTION]...\n"
    "Connect N alarm communicators to a receiver, send polls and events, check every\n"
    "answer byte by byte (the exact SIA DC-09 ACK; the NTCOM answer's checksum,\n"
    "identifier and sequence) and print one 'name: value' line per figure.\n"
    "\n"
    "  --host HOST               receiver address (default 127.0.0.1)\n"
    "  --port PORT               communicator port (default 7070)\n"
    "  --count N                 number of communicators (default 1)\n"
    "  --protocol sia|ntcom|mix|dc09\n"
    "                            protocol of the communicators: sia, the receiver's\n"
    "                            fixed SIA DC-09 layout; dc09, the standard grammar\n"
    "                            (receiver and line numbers, accounts of 4 to 16\n"
    "                            characters, empty poll blocks, encrypted polls with\n"
    "                            and without a bar after the pad, ADM-CID events, and\n"
    "                            SIA-DCS events with and without time stamps: plain,\n"
    "                            with a text record, with a name, with an empty data\n"
    "                            account, with a zone over 999, with a group over 99\n"
    "                            and a code without a Contact ID form, with an\n"
    "                            extended block; the zone picks the kind); mix\n"
    "                            alternates sia and ntcom (default sia)\n"
    "  --key HEX                 dc09 only: encrypt every frame with this AES key\n"
    "                            (32, 48 or 64 hex digits) and check the encrypted ACK\n"
    "  --duration SECONDS        measure this long once all have connected (default 10);\n"
    "                            with --storm, the limit of the whole run (default 60)\n"
    "  --poll-every SECONDS|max  poll interval of each communicator; 0 sends only the\n"
    "                            poll that follows the connect; max sends the next poll\n"
    "                            as soon as the last frame is answered (default 30)\n"
    "  --events-per-second R|max events per second over all communicators; max sends\n"
    "                            the next event as soon as the last frame is answered\n"
    "                            (default 0)\n"
    "  --storm                   all connect at once and each sends one poll (one event\n"
    "                            with --events-per-second max); ends when all are answered\n"
    "  --accounts FIRST[-LAST]   account numbers, given out in turn; 4 digits, or zero-\n"
    "                            padded to the varying widths of dc09\n"
    "                            (default 0001-9999)\n"
    "  --macs FIRST[-LAST]       MAC addresses (12 hex digits, also the NTCOM identifier),\n"
    "                            given out in turn (default 001A2B000000 upwards)\n"
    "  --timeout SECONDS         an answer later than this is unanswered (default 10)\n"
    "  --ramp N                  connects in progress at once (default 256)\n"
    "  --any-answer              take any answer ending in CR as right (for bare\n"
    "                            reference servers; SIA only)\n"
    "  --watch-pid PID           also report that process's CPU share over the run and\n"
    "                            its resident memory at the end of it\n"
    "  -v, --verbose             progress messages on standard error\n"
    "  -h, --help                display this help and exit\n"
    "\n"
    "Each connection has at most one frame outstanding: a frame due while another waits\n"
    "goes out after its answer. A wrong answer, or none within --timeout, closes that\n"
    "connection; it reconnects a second later. Every communicator sends a poll right\n"
    "after connecting. Events number themselves in partition and zone, so give each\n"
    "communicator its own account when duplicates are counted downstream.\n"
    "Ctrl-C stops sending; a second Ctrl-C stops waiting for answers.\n"
    "\n"
    "Exit status: 0 if every frame was answered correctly, 1 if any answer was wrong\n"
    "or missing or a connect failed, 2 on bad usage.\n";

// Printed to standard output by Automatizacion on --help, which then returns 0.
const char* kAyudaAutomatizacion =
    "Usage: kestavo-sim automation [OPTION]...\n"
    "Play the monitoring software on a receiver's Sur-Gard port: answer each frame,\n"
    "check it and print events and heartbeats received, events per second and events\n"
    "delivered twice. Contact ID (23 bytes), Contact ID 58 (29 bytes) and heartbeat\n"
    "frames must have their exact layouts; SIA 'S' frames must carry, byte for byte,\n"
    "the data block that the event's kind in 'communicators --protocol dc09' sends.\n"
    "\n"
    "  --host HOST          receiver address (default 127.0.0.1)\n"
    "  --port PORT          Sur-Gard port (default 1025)\n"
    "  --nak-every K        answer every K-th frame with NAK instead of ACK\n"
    "  --silent             answer nothing\n"
    "  --duration SECONDS   stop after this long (default: no limit)\n"
    "  --expect N           stop once N distinct events have been acknowledged\n"
    "  --idle SECONDS       stop after this long without an event frame\n"
    "  -v, --verbose        progress messages on standard error\n"
    "  -h, --help           display this help and exit\n"
    "\n"
    "A duplicate is an event frame equal to one already acknowledged; an event sent\n"
    "again after a NAK or a silence is not one. The connection is made again a second\n"
    "after it is lost. Ctrl-C stops and prints the report.\n"
    "\n"
    "Exit status: 0 if all went well, 1 if a frame was malformed, an event arrived\n"
    "twice, --expect was not reached or no connection was made, 2 on bad usage.\n";

// Prints the hint pointing to the command's help on standard error and returns 2, the bad-usage
// status, so every caller can end with return Uso(...).
int Uso(const char* orden) {
    std::fprintf(stderr, "Try 'kestavo-sim %s --help' for more information.\n", orden);
    return 2;
}

// Names the rejected value in quotes, then adds the same hint. With orden "automation", mensaje
// "invalid port" and valor "0" the first line reads: kestavo-sim automation: invalid port '0'.
int Uso(const char* orden, const char* mensaje, const std::string& valor) {
    std::fprintf(stderr, "kestavo-sim %s: %s '%s'\n", orden, mensaje, valor.c_str());
    return Uso(orden);
}

// Parses FIRST[-LAST] in the given base into primero and ultimo. Without a dash, substr(0, npos)
// takes the whole text and ultimo stays at maximo, so "0100" in base 10 with maximo 9999 gives 100
// to 9999. The range must be in order and end within maximo, so "0500-0100" fails.
bool Rango(const std::string& texto, int base, long long maximo, long long& primero, long long& ultimo) {
    const size_t guion = texto.find('-');
    if (!AEntero(texto.substr(0, guion), primero, base))
        return false;
    ultimo = maximo;
    if (guion != std::string::npos && !AEntero(texto.substr(guion + 1), ultimo, base))
        return false;
    return primero <= ultimo && ultimo <= maximo;
}

// --host and --port, common to both commands; false on a bad port.
bool LeeDestino(std::map<std::string, std::string>& o, std::string& host, int& puerto) {
    long long v = 0;
    // Keys are tested with count before operator[], so reading them inserts nothing; the host is
    // copied as given, with no check.
    if (o.count("host"))
        host = o["host"];
    if (o.count("port")) {
        // The port must parse and fall within 1..65535, the range of a TCP port; puerto is left
        // untouched when the option is absent.
        if (!AEntero(o["port"], v) || v < 1 || v > 65535)
            return false;
        puerto = int(v);
    }
    return true;
}

int Comunicadores(int argc, char** argv) {
    const char* orden = "communicators";
    std::map<std::string, std::string> o;
    // The second member of each pair is true for options read as values and false for flags that
    // are only tested for presence below.
    if (!LeeOpciones(argc, argv, 2,
                     {{"host", true}, {"port", true}, {"count", true}, {"protocol", true}, {"duration", true},
                      {"poll-every", true}, {"events-per-second", true}, {"storm", false}, {"accounts", true},
                      {"macs", true}, {"key", true}, {"timeout", true}, {"ramp", true}, {"any-answer", false},
                      {"watch-pid", true}, {"verbose", false}, {"help", false}},
                     o, orden))
        return Uso(orden);
    // Help is checked before any value is validated, so --help together with a bad --port still
    // prints help and returns 0.
    if (o.count("help")) {
        std::fputs(kAyudaComunicadores, stdout);
        return 0;
    }
    // c starts from the defaults of ConfigComunicadores; each option that is present overrides one
    // field.
    ConfigComunicadores c;
    long long v = 0;
    double d = 0;
    if (!LeeDestino(o, c.host, c.puerto))
        return Uso(orden, "invalid port", o["port"]);
    if (o.count("count")) {
        // The count is bounded to 1..1000000 before it is narrowed to int.
        if (!AEntero(o["count"], v) || v < 1 || v > 1000000)
            return Uso(orden, "invalid count", o["count"]);
        c.cuenta = int(v);
    }
    if (o.count("protocol")) {
        const std::string& p = o["protocol"];
        // Only these four names are accepted; any other is echoed back in the error message.
        if (p == "sia")
            c.protocolo = Protocolo::SIA;
        else if (p == "ntcom")
            c.protocolo = Protocolo::NTCOM;
        else if (p == "mix")
            c.protocolo = Protocolo::Mezcla;
        else if (p == "dc09")
            c.protocolo = Protocolo::DC09;
        else
            return Uso(orden, "invalid protocol", p);
    }
    c.tormenta = o.count("storm") > 0;
    // --storm moves the default duration to 60 seconds before --duration is read, so an explicit
    // --duration still wins in either mode.
    if (c.tormenta)
        c.duracion = 60;
    if (o.count("duration")) {
        // The duration must be strictly positive.
        if (!ANumero(o["duration"], d) || d <= 0)
            return Uso(orden, "invalid duration", o["duration"]);
        c.duracion = d;
    }
    if (o.count("poll-every")) {
        // The text max is tested before any number is parsed. Otherwise any number ANumero accepts
        // is stored, 0 included.
        if (o["poll-every"] == "max")
            c.pollsSeguidos = true;
        else if (ANumero(o["poll-every"], d))
            c.pollCada = d;
        else
            return Uso(orden, "invalid poll interval", o["poll-every"]);
    }
    if (o.count("events-per-second")) {
        // Works like --poll-every: max sets eventosSeguidos, a number sets eventosSeg.
        if (o["events-per-second"] == "max")
            c.eventosSeguidos = true;
        else if (ANumero(o["events-per-second"], d))
            c.eventosSeg = d;
        else
            return Uso(orden, "invalid event rate", o["events-per-second"]);
    }
    // Both rates at max are refused. The message then reads: only one of --poll-every and
    // --events-per-second may be 'max'.
    if (c.pollsSeguidos && c.eventosSeguidos)
        return Uso(orden, "only one of --poll-every and --events-per-second may be", "max");
    // primero and ultimo are shared by both ranges; each Rango call sets them before they are
    // copied.
    long long primero = 0, ultimo = 0;
    if (o.count("accounts")) {
        // Accounts are decimal and at most 9999, so "0001-0500" gives 1 to 500.
        if (!Rango(o["accounts"], 10, 9999, primero, ultimo))
            return Uso(orden, "invalid account range", o["accounts"]);
        c.cuentaPrimera = quint32(primero);
        c.cuentaUltima = quint32(ultimo);
    }
    if (o.count("macs")) {
        // MACs are hex and at most 48 bits. "001A2B000000-001A2B0000FF" gives 256 addresses, and a
        // lone first value runs up to FFFFFFFFFFFF.
        if (!Rango(o["macs"], 16, 0xFFFFFFFFFFFFll, primero, ultimo))
            return Uso(orden, "invalid MAC range", o["macs"]);
        c.macPrimera = quint64(primero);
        c.macUltima = quint64(ultimo);
    }
    if (o.count("timeout")) {
        // The timeout must be strictly positive.
        if (!ANumero(o["timeout"], d) || d <= 0)
            return Uso(orden, "invalid timeout", o["timeout"]);
        c.espera = d;
    }
    if (o.count("ramp")) {
        // At least one connect must be allowed in progress.
        if (!AEntero(o["ramp"], v) || v < 1)
            return Uso(orden, "invalid ramp", o["ramp"]);
        c.rampa = int(v);
    }
    if (o.count("watch-pid")) {
        // Only a positive process id is accepted.
        if (!AEntero(o["watch-pid"], v) || v < 1)
            return Uso(orden, "invalid process id", o["watch-pid"]);
        c.pidVigilado = int(v);
    }
    // Options sit in a map, so the protocol is already known here whatever their order on the
    // command line. The key must be dc09 only, all hex digits and 32, 48 or 64 long; an empty key
    // fails the length test. fromHex then yields 16, 24 or 32 bytes, the AES-128, AES-192 and
    // AES-256 key sizes.
    if (o.count("key")) {
        const QByteArray hex = QByteArray::fromStdString(o["key"]);
        const bool hexOk = std::all_of(hex.begin(), hex.end(), [](char ch) { return std::isxdigit(uchar(ch)) != 0; });
        if (c.protocolo != Protocolo::DC09 || !hexOk || (hex.size() != 32 && hex.size() != 48 && hex.size() != 64))
            return Uso(orden, "invalid key (dc09 only; 32, 48 or 64 hex digits)", o["key"]);
        c.clave = QByteArray::fromHex(hex);
    }
    // Both flags count only by presence.
    c.cualquierRespuesta = o.count("any-answer") > 0;
    c.detallado = o.count("verbose") > 0;
    // The runner's return value becomes main's exit status.
    return EjecutaComunicadores(c);
}

// Same shape as Comunicadores for the Sur-Gard side: parse, help, check each value, run.
int Automatizacion(int argc, char** argv) {
    const char* orden = "automation";
    std::map<std::string, std::string> o;
    if (!LeeOpciones(argc, argv, 2,
                     {{"host", true}, {"port", true}, {"nak-every", true}, {"silent", false}, {"duration", true},
                      {"expect", true}, {"idle", true}, {"verbose", false}, {"help", false}},
                     o, orden))
        return Uso(orden);
    if (o.count("help")) {
        std::fputs(kAyudaAutomatizacion, stdout);
        return 0;
    }
    ConfigAutomatizacion c;
    long long v = 0;
    double d = 0;
    if (!LeeDestino(o, c.host, c.puerto))
        return Uso(orden, "invalid port", o["port"]);
    if (o.count("nak-every")) {
        // The NAK interval must be at least 1.
        if (!AEntero(o["nak-every"], v) || v < 1)
            return Uso(orden, "invalid NAK interval", o["nak-every"]);
        c.nakCada = long(v);
    }
    // --silent is stored on its own; it does not clear nakCada.
    c.callado = o.count("silent") > 0;
    // Unlike the communicators command, duration, expect and idle take any value their parser
    // accepts.
    if (o.count("duration")) {
        if (!ANumero(o["duration"], d))
            return Uso(orden, "invalid duration", o["duration"]);
        c.duracion = d;
    }
    if (o.count("expect")) {
        if (!AEntero(o["expect"], v))
            return Uso(orden, "invalid event count", o["expect"]);
        c.esperados = v;
    }
    if (o.count("idle")) {
        if (!ANumero(o["idle"], d))
            return Uso(orden, "invalid idle time", o["idle"]);
        c.inactividad = d;
    }
    c.detallado = o.count("verbose") > 0;
    return EjecutaAutomatizacion(c);
}

}  // namespace

int main(int argc, char** argv) {
    // Short forms of the two common options.
    std::vector<char*> args(argv, argv + argc);
    // The replacements are static writable arrays because args holds char* and the rewritten argv
    // must stay valid through the handlers. Every argument after argv[0] is rewritten, so an
    // option value spelled exactly -h or -v changes too.
    static char ayuda[] = "--help", detalle[] = "--verbose";
    for (size_t i = 1; i < args.size(); ++i) {
        if (std::strcmp(args[i], "-h") == 0)
            args[i] = ayuda;
        else if (std::strcmp(args[i], "-v") == 0)
            args[i] = detalle;
    }
    // From here argv points into args, which lives until main returns.
    argv = args.data();
    // With no command, the general help goes to standard error with status 2.
    if (argc < 2) {
        std::fputs(kAyudaGeneral, stderr);
        return 2;
    }
    const std::string orden = argv[1];
    // A lone -h arrives here already rewritten to --help.
    if (orden == "--help") {
        std::fputs(kAyudaGeneral, stdout);
        return 0;
    }
    // Each handler gets the whole argv, the command name included.
    if (orden == "communicators")
        return Comunicadores(argc, argv);
    if (orden == "automation")
        return Automatizacion(argc, argv);
    std::fprintf(stderr, "kestavo-sim: unknown command '%s'\nTry 'kestavo-sim --help' for more information.\n",
                 orden.c_str());
    return 2;
}
