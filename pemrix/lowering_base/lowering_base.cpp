#include "lowering_base/lowering_base.hpp"

#include "_shared/errors.hpp"

namespace pemrix::base {

SciPyCodeGeneratorBase::SciPyCodeGeneratorBase(Value ast_, Value data_dict_) {
    ast = std::move(ast_);
    // An empty mapping given by the caller is replaced too, as any falsy value is.
    data_dict = data_dict_.truthy() ? std::move(data_dict_) : Value::dict();
    scipy_code_lines = Value::list();
    indent_level = Value(0);
    var_names = Value::list();
    var_indices = Value::dict();
    bounds = Value::list();
    c = Value::list();
    A_eq = Value::list();
    b_eq = Value::list();
    A_ub = Value::list();
    b_ub = Value::list();
    results_varname = Value(kResultsVarname);
    integrality = Value::list();
    tuple_types = Value::dict();
}

std::string SciPyCodeGeneratorBase::generate_code() {
    throw NotImplementedError(std::string(kGenerateCodeMissing));
}

} // namespace pemrix::base
