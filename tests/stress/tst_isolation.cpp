// Placeholder, filled by the isolation tests.
#include "stresssupport.h"

class TestIsolation : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestIsolation)
#include "tst_isolation.moc"
