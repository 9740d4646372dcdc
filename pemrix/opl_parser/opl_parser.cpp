// core of opl_parser
