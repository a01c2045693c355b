/*
 * Entry point of the windowed mode: it creates the QApplication and, when instanciaTomada is
 * false, shows a warning and returns 0. Otherwise it builds the receiver and the main window,
 * routes termination signals and the session's end to a close without confirmation, and runs the
 * event loop.
 */
#include "app/ModoVentana.h"

#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>

#include "app/Arranque.h"
#include "app/Receptor.h"
#include "base/Reloj.h"
#include "ui/TForm1.h"

extern "C" Q_DECL_EXPORT int kestavo_ventana(int& argc, char** argv, const QString& carpeta, bool instanciaTomada) {
    QApplication app(argc, argv);
    if (!instanciaTomada) {
        QMessageBox caja(QMessageBox::Warning, QString::fromUtf8(TITULO_YA_EJECUTANDO),
                         QString::fromUtf8(TEXTO_YA_EJECUTANDO), QMessageBox::Ok);
        caja.setWindowFlag(Qt::WindowStaysOnTopHint);
        // The box is skipped when KESTAVO_SIN_AVISO is set and not empty; the function returns 0
        // either way.
        if (qEnvironmentVariableIsEmpty("KESTAVO_SIN_AVISO"))
            caja.exec();
        return 0;
    }

    Receptor receptor(Reloj::sistema());
    // An empty folder falls back to the executable's directory.
    TForm1 ventana(receptor, Reloj::sistema(), carpeta.isEmpty() ? QCoreApplication::applicationDirPath() : carpeta);

    // Termination signals and the session's end close without asking, through the full close sequence.
    SenalesTerminacion senales([&] {
        ventana.CierraSinPreguntar();
        QCoreApplication::quit();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &ventana,
                     [&](QSessionManager&) { ventana.SalidaSinPreguntar = true; });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &ventana, [&] { ventana.CierraSinPreguntar(); });

    ventana.show();
    return app.exec();
}
