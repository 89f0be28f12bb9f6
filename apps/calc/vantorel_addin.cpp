// The Calc add-in component: the worksheet functions behind Calc's formulas, their names
// and help texts for the Function Wizard, and the names under which Excel workbooks store
// the calls. Everything it says about a function comes from the function's registration
// record, and every call goes through the same worksheet functions as in Excel.
#include "calc_values.hpp"

#include "addin/registration.hpp"
#include "addin/worksheet_error.hpp"
#include "platform/host.hpp"
#include "platform/registration.hpp"

#include <org/calyndra/XVantorel.hpp>

#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/lang/XServiceName.hpp>
#include <com/sun/star/sheet/LocalizedName.hpp>
#include <com/sun/star/sheet/XAddIn.hpp>
#include <com/sun/star/sheet/XCompatibilityNames.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/factory.hxx>
#include <cppuhelper/implbase5.hxx>
#include <cppuhelper/implementationentry.hxx>
#include <cppuhelper/supportsservice.hxx>
#include <uno/lbnames.h>

#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace calyndra::calc {

namespace {

using css::uno::Any;
using css::uno::Reference;
using css::uno::RuntimeException;
using css::uno::Sequence;
using css::uno::XComponentContext;
using css::uno::XInterface;
using platform::ExcelFunctionRegistration;
using platform::XlfOper;

constexpr const char* kServiceName = "org.calyndra.VantorelAddIn";
constexpr const char* kImplementationName = "org.calyndra.VantorelAddIn.Implementation";
constexpr const char* kAddInService = "com.sun.star.sheet.AddIn";
// Calc names an add-in's functions in files "<getServiceName()>.<method>". Excel stores the
// calls of an add-in's functions in .xlsx as "_xll.<name>", so with this prefix Calc reads
// those calls as ours, and writes ours in the same form for Excel.
constexpr const char* kFormulaPrefix = "_xll";

OUString ascii(const std::string& text) { return OUString::fromUtf8(text.c_str()); }

std::string utf8(const OUString& text) { return OUStringToOString(text, RTL_TEXTENCODING_UTF8).getStr(); }

// Calc asks nothing of the host that Excel asks: it has no wizard preview flag and no
// abort query for add-ins, and nothing of ours registers with it through the platform.
class CalcHost final : public platform::Host {
public:
    bool isCalledByFunctionWizard() const override { return false; }
    void setStatusBar(const std::string&) override {}
    void clearStatusBar() override {}
    void registerFunction(const ExcelFunctionRegistration&) override {}
    void unregisterFunction(const ExcelFunctionRegistration&) override {}
    void writeDiagnostic(const std::string& line) override { std::cerr << "calyndra: " << line << '\n'; }
};

// The fits' log records: warnings and errors, to the office's standard error stream as
// "calyndra: <severity>: <text>". Without a sink of ours Boost.Log's default one writes
// every record, traces of each optimizer step included, to the office's console.
void configureLogging() {
    namespace logging = boost::log;
    namespace expr = boost::log::expressions;
    using Sink = logging::sinks::synchronous_sink<logging::sinks::text_ostream_backend>;
    auto sink = boost::make_shared<Sink>();
    sink->locked_backend()->add_stream(boost::shared_ptr<std::ostream>(&std::cerr, boost::null_deleter()));
    sink->locked_backend()->auto_flush(true);
    sink->set_filter(logging::trivial::severity >= logging::trivial::warning);
    sink->set_formatter(expr::stream << "calyndra: " << logging::trivial::severity << ": " << expr::smessage);
    logging::core::get()->add_sink(sink);
}

// The records, with this component's host made current and its logging set up once,
// before the first call.
const std::vector<ExcelFunctionRegistration>& records() {
    static CalcHost host;
    static const auto& registered = []() -> const std::vector<ExcelFunctionRegistration>& {
        platform::setCurrentHost(&host);
        configureLogging();
        return addin::worksheetFunctionRegistrations();
    }();
    return registered;
}

const ExcelFunctionRegistration* findRecord(const OUString& name) {
    return platform::ExcelFunctionRegistrationRegistry::instance().findByExcelName(utf8(name));
}

// The functions are not thread-safe, as in Excel; Calc calls add-ins from its main
// thread, and the lock keeps it so should that change.
std::mutex& callLock() {
    static std::mutex lock;
    return lock;
}

class VantorelAddIn final
    : public cppu::WeakImplHelper5<org::calyndra::XVantorel, css::sheet::XAddIn, css::sheet::XCompatibilityNames,
                                   css::lang::XServiceName, css::lang::XServiceInfo> {
public:
    VantorelAddIn() { (void)records(); }

    // XVantorel
    ResultTable SAL_CALL vantorelCSM(const Any& times, const Any& probabilities, const Any& nbrSurveys,
                                     const Any& extrapT, const Any& confLevel, const Any& memory,
                                     const Any& bootstrIters, const Any& useMMA) override {
        return call("vantorelCSM",
                    {&times, &probabilities, &nbrSurveys, &extrapT, &confLevel, &memory, &bootstrIters, &useMMA});
    }
    ResultTable SAL_CALL vantorelMLR(const Any& times, const Any& probabilities, const Any& nbrSurveys,
                                     const Any& extrapT, const Any& confLevel) override {
        return call("vantorelMLR", {&times, &probabilities, &nbrSurveys, &extrapT, &confLevel});
    }
    ResultTable SAL_CALL vantorelCSMGlobal(const Any& times, const Any& probabilities, const Any& nbrSurveys,
                                           const Any& extrapT, const Any& confLevel, const Any& memory,
                                           const Any& bootstrIters, const Any& useMMA, const Any& starts) override {
        return call("vantorelCSMGlobal", {&times, &probabilities, &nbrSurveys, &extrapT, &confLevel, &memory,
                                          &bootstrIters, &useMMA, &starts});
    }

    // XAddIn: the programmatic name of a function is its worksheet name, the method's name.
    OUString SAL_CALL getProgrammaticFuntionName(const OUString& displayName) override {
        const auto* record = findRecord(displayName);
        return record == nullptr ? OUString() : ascii(record->excelName);
    }
    OUString SAL_CALL getDisplayFunctionName(const OUString& programmaticName) override {
        const auto* record = findRecord(programmaticName);
        return record == nullptr ? OUString() : ascii(record->excelName);
    }
    OUString SAL_CALL getFunctionDescription(const OUString& programmaticName) override {
        const auto* record = findRecord(programmaticName);
        return record == nullptr ? OUString() : ascii(record->helpText);
    }
    OUString SAL_CALL getDisplayArgumentName(const OUString& programmaticName, sal_Int32 argument) override {
        const auto* found = findArgument(programmaticName, argument);
        return found == nullptr ? OUString() : ascii(found->name);
    }
    OUString SAL_CALL getArgumentDescription(const OUString& programmaticName, sal_Int32 argument) override {
        const auto* found = findArgument(programmaticName, argument);
        return found == nullptr ? OUString() : ascii(found->helpText);
    }
    OUString SAL_CALL getProgrammaticCategoryName(const OUString& programmaticName) override {
        const auto* record = findRecord(programmaticName);
        return record == nullptr ? OUString() : ascii(record->category);
    }
    OUString SAL_CALL getDisplayCategoryName(const OUString& programmaticName) override {
        return getProgrammaticCategoryName(programmaticName);
    }

    // XCompatibilityNames: the names an Excel workbook stores the calls under.
    Sequence<css::sheet::LocalizedName> SAL_CALL getCompatibilityNames(const OUString& programmaticName) override {
        const auto* record = findRecord(programmaticName);
        if (record == nullptr) {
            return {};
        }
        const css::lang::Locale english("en", "US", "");
        const css::sheet::LocalizedName name(english, ascii(record->excelName));
        return Sequence<css::sheet::LocalizedName>(&name, 1);
    }

    // XServiceName, XServiceInfo
    OUString SAL_CALL getServiceName() override { return OUString::createFromAscii(kFormulaPrefix); }
    OUString SAL_CALL getImplementationName() override { return OUString::createFromAscii(kImplementationName); }
    sal_Bool SAL_CALL supportsService(const OUString& name) override { return cppu::supportsService(this, name); }
    Sequence<OUString> SAL_CALL getSupportedServiceNames() override { return serviceNames(); }

    // XLocalizable, through XAddIn: the texts exist in English only.
    void SAL_CALL setLocale(const css::lang::Locale& locale) override { locale_ = locale; }
    css::lang::Locale SAL_CALL getLocale() override { return locale_; }

    static Sequence<OUString> serviceNames() {
        const OUString names[] = {OUString::createFromAscii(kServiceName), OUString::createFromAscii(kAddInService)};
        return Sequence<OUString>(names, 2);
    }

private:
    static const platform::ExcelFunctionArgument* findArgument(const OUString& programmaticName, sal_Int32 index) {
        const auto* record = findRecord(programmaticName);
        if (record == nullptr || index < 0 || static_cast<std::size_t>(index) >= record->arguments.size()) {
            return nullptr;
        }
        return &record->arguments[static_cast<std::size_t>(index)];
    }

    // Converts the arguments, calls the function through its record and lays the result out
    // for Calc. Every failure of ours is the function's error text in the cell, as in Excel;
    // only a failure to build even that (memory exhausted) reaches Calc, as its error.
    static ResultTable call(const char* name, std::initializer_list<const Any*> arguments) {
        try {
            const std::lock_guard lock(callLock());
            const XlfOper result = addin::guardWorksheetCall([&] {
                const auto* record = platform::ExcelFunctionRegistrationRegistry::instance().findByExcelName(name);
                if (record == nullptr) {
                    throw std::logic_error(std::string("no registration record for ") + name);
                }
                std::vector<XlfOper> values;
                values.reserve(arguments.size());
                std::size_t index = 0;
                for (const Any* argument : arguments) {
                    const bool logical = index < record->arguments.size() && record->arguments[index].logical;
                    values.push_back(fromCalcArgument(*argument, logical));
                    ++index;
                }
                return platform::invoke(*record, std::move(values));
            });
            return toCalcResult(result);
        } catch (const std::exception& e) {
            throw RuntimeException(ascii(e.what()));
        } catch (...) {
            // Nothing but a UNO exception may cross into the office.
            throw RuntimeException(OUString::createFromAscii("Internal error"));
        }
    }

    css::lang::Locale locale_;
};

Reference<XInterface> SAL_CALL createAddIn(const Reference<XComponentContext>&) {
    return static_cast<cppu::OWeakObject*>(new VantorelAddIn);
}

OUString SAL_CALL implementationName() { return OUString::createFromAscii(kImplementationName); }

Sequence<OUString> SAL_CALL supportedServiceNames() { return VantorelAddIn::serviceNames(); }

const cppu::ImplementationEntry kEntries[] = {
    {createAddIn, implementationName, supportedServiceNames, cppu::createSingleComponentFactory, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

}  // namespace calyndra::calc

// The component's entry point for the office's shared-library loader.
extern "C" SAL_DLLPUBLIC_EXPORT void* SAL_CALL component_getFactory(const char* implementationName,
                                                                    void* serviceManager, void* registryKey) {
    return cppu::component_getFactoryHelper(implementationName, serviceManager, registryKey, calyndra::calc::kEntries);
}

extern "C" SAL_DLLPUBLIC_EXPORT void SAL_CALL component_getImplementationEnvironment(const char** environmentTypeName,
                                                                                     uno_Environment**) {
    *environmentTypeName = CPPU_CURRENT_LANGUAGE_BINDING_NAME;
}
