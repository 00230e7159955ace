/*
 * Finds installed tagger models by name and loads them through the library interface. load() gets
 * a path from find_model_file, which rejects names that are not plain and then tries each
 * directory from model_search_dirs in order. It passes the first match to load_model_file and
 * reports a missing model through error. ready() returns true without any checks.
 */
#include "core/kwnlp.h"

#include "core/kwnlp_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace core::kwnlp {

namespace {

class KwnlpLibrary final : public NlpLibrary {
public:
    QString name() const override { return QString::fromUtf8(LIBRARY_NAME); }
    bool ready(QString*) override { return true; }  // built into the program
    std::shared_ptr<const NlpModel> load(const QString& model_name, QString* error) override
    {
        const QString path = find_model_file(model_name);
        if (path.isEmpty()) {
            if (error)
                *error = QStringLiteral("model %1 is not installed").arg(model_name);
            return nullptr;
        }
        return load_model_file(path, error);
    }
};

bool plain_name(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,99}$"));
    // The pattern allows dots, so this extra test rejects names such as a..b. The first character
    // cannot be a dot or a dash.
    return re.match(name).hasMatch() && !name.contains(QStringLiteral(".."));
}

}  // namespace

QStringList model_search_dirs()
{
    QStringList dirs;
    if (QCoreApplication::instance())
        dirs << QCoreApplication::applicationDirPath() + QStringLiteral("/models");
#ifdef KW_SOURCE_DIR
    dirs << QString::fromUtf8(KW_SOURCE_DIR) + QStringLiteral("/resources/models");
#endif
    for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::AppDataLocation))
        dirs << d + QStringLiteral("/models");
    // removeDuplicates keeps the first occurrence of each directory, so the search order is
    // unchanged.
    dirs.removeDuplicates();
    return dirs;
}

QString find_model_file(const QString& model_name)
{
    if (!plain_name(model_name))
        return {};
    const QString file = model_name + QString::fromUtf8(MODEL_SUFFIX);
    // The first directory that holds the file wins: the program's own models directory, then the
    // source tree when built with one, then the per-user data locations.
    for (const QString& dir : model_search_dirs()) {
        const QFileInfo info(QDir(dir).filePath(file));
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return {};
}

std::shared_ptr<NlpLibrary> library()
{
    return std::make_shared<KwnlpLibrary>();
}

}  // namespace core::kwnlp
