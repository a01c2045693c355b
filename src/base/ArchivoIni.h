#pragma once
#include <QString>
#include <QStringList>
#include <stdexcept>

struct ErrorIni : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// INI file that keeps the order of sections and keys, matches names without case and writes
// through on every change. QSettings reorders keys and rewrites the whole file on its own terms.
class ArchivoIni {
public:
    explicit ArchivoIni(const QString& ruta); // a missing file reads as empty

    bool ExisteClave(const QString& seccion, const QString& clave) const;
    bool ExisteSeccion(const QString& seccion) const;
    QString Lee(const QString& seccion, const QString& clave, const QString& defecto) const;
    void Escribe(const QString& seccion, const QString& clave, const QString& valor); // throws ErrorIni
    void BorraClave(const QString& seccion, const QString& clave);                    // throws ErrorIni
    void BorraSeccion(const QString& seccion);                                        // throws ErrorIni

private:
    int BuscaSeccion(const QString& seccion) const; // index of the header line, -1 if none
    int FinSeccion(int cabecera) const;             // index one past the section's last line
    int BuscaClave(const QString& seccion, const QString& clave) const;
    void Guarda();

    QString ruta;
    QStringList lineas;
};
