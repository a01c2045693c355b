#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Arranque.h"
#include "app/ModoVentana.h"
#include "app/Receptor.h"
#include "base/Reloj.h"
#include "app/SalidaLog.h"

namespace {
// Tens of thousands of communicators need as many descriptors as the system allows us.
void SubeLimiteDescriptores() {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
}

void Error(const QString& texto) {
    std::fprintf(stderr, "kestavo: %s\n", texto.toLocal8Bit().constData());
}

// The receiver with no window and no display: the log goes to standard output.
int ModoServicio(int& argc, char** argv, const QString& carpeta, int instancia) {
    QCoreApplication app(argc, argv);
    AtiendeInstancia(instancia, &app);
    Receptor receptor(Reloj::sistema());
    SalidaLog salida(STDOUT_FILENO);
    QObject::connect(&receptor, &Receptor::lote, &salida, &SalidaLog::Escribe);
    QObject::connect(&receptor, &Receptor::directa, &salida, &SalidaLog::EscribeLinea);
    SenalesTerminacion senales([&] {
        if (receptor.Saliendo())
            return;
        receptor.Log(QStringLiteral("Salida del programa pedida por el sistema ") +
                     Reloj::sistema().ahora().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
        receptor.FormClose();
        QCoreApplication::quit();
    });
    receptor.FormShow(carpeta.isEmpty() ? QCoreApplication::applicationDirPath() : carpeta);
    const int r = app.exec();
    salida.Termina(2000);
    return r;
}

int ModoVentana(int& argc, char** argv, const QString& carpeta, bool instanciaTomada) {
    void* modulo = dlopen(MODULO_VENTANA, RTLD_NOW | RTLD_LOCAL);
    if (!modulo)
        modulo = dlopen(KESTAVO_MODULO_INSTALADO, RTLD_NOW | RTLD_LOCAL);
    auto ventana = modulo ? reinterpret_cast<FuncionVentana>(dlsym(modulo, FUNCION_VENTANA)) : nullptr;
    if (!ventana) {
        Error(QStringLiteral("no se puede cargar la ventana (%1); --sin-ventana funciona sin ella")
                  .arg(QString::fromLocal8Bit(dlerror())));
        return 1;
    }
    return ventana(argc, argv, carpeta, instanciaTomada);
}
}

int main(int argc, char** argv) {
    Opciones opciones;
    if (const auto fin = LeeOpciones(argc, argv, opciones))
        return *fin;

    // Without this check Qt would abort with a core dump on a server with no display.
    if (!opciones.sinVentana && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        Error(QStringLiteral("no hay pantalla para la ventana (ni DISPLAY ni WAYLAND_DISPLAY); --sin-ventana funciona "
                             "sin ella"));
        return 1;
    }

    // Files and folders the receiver creates (database, WAL, settings) are its account's alone.
    umask(077);

    // Held until the process ends; the kernel frees the name even when it dies.
    QString titular;
    const int instancia = TomaInstancia(&titular);
    if (instancia < 0) {
        if (!opciones.sinVentana)
            return ModoVentana(argc, argv, QString(), false);
        const QString texto = QString::fromUtf8(TEXTO_YA_EJECUTANDO).replace(QStringLiteral("\r\n\r\n"), QStringLiteral(" "));
        std::fprintf(stderr, "%s (%s)\n", texto.toLocal8Bit().constData(), titular.toLocal8Bit().constData());
        return SALIDA_OTRA_COPIA;
    }
    if (!opciones.carpeta.isEmpty()) {
        QString error;
        if (!PreparaCarpeta(opciones.carpeta, error)) {
            Error(error);
            return 2;
        }
    }
    // Whatever their lock names, two copies never share one database.
    QString error;
    const QString carpeta =
        opciones.carpeta.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() : opciones.carpeta;
    if (BloqueaCarpeta(carpeta, error) < 0) {
        Error(error);
        return SALIDA_OTRA_COPIA;
    }
    SubeLimiteDescriptores();
    signal(SIGPIPE, SIG_IGN);
    return opciones.sinVentana ? ModoServicio(argc, argv, opciones.carpeta, instancia)
                               : ModoVentana(argc, argv, opciones.carpeta, true);
}
