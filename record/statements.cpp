// Prepared statements kept by their text (statements.h).
#include "record/statements.h"

#include "record/wait_guard.h"

namespace halyard {

// Runs a statement under the wait guard, preparing it the first time its text is seen and reusing
// it afterwards. False leaves the reason in m_error.
bool Statements::run(const QString& sql, const QVariantList& values)
{
    // Ends the previous statement's result set, so its rows cannot be read after this call.
    if (m_last)
        m_last->finish();
    const WaitGuard::Wait wait(m_guard);
    if (!wait.begun()) {
        m_error = QSqlError(QStringLiteral("the wait was ended"), {}, QSqlError::ConnectionError);
        return false;
    }
    auto found = m_prepared.find(sql);
    if (found == m_prepared.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        // A statement that fails to prepare is not kept, so the next call prepares it again.
        if (!query->prepare(sql)) {
            m_error = query->lastError();
            return false;
        }
        found = m_prepared.emplace(sql, std::move(query)).first;
    }
    m_last = found->second.get();
    for (int i = 0; i < values.size(); ++i)
        m_last->bindValue(i, values[i]);
    if (!m_last->exec()) {
        m_error = m_last->lastError();
        return false;
    }
    return true;
}

}  // namespace halyard
