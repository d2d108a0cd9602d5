function test_help()
  % The help texts: each plug-in's (a comment-only .m file beside its MEX file, which still
  % runs) names the call, every input, the options that matter, every result field and what
  % a non-zero status means; the options and data classes describe every property they have.
  plugins = {'Quorvan', 'Quorvan_logp', 'Quorvan_o2', 'Quorvan_logp_o2'};
  inputs = {'t', 'p', 'k', 'options', 'plist', 'x0struct', 'data', 'x0', 'sx0'};
  options = {'sensi', 'sensi_meth', 'rtol', 'atol', 'maxsteps', 'pscale', 'nmaxevent'};
  ref = quorvan_reference();
  nt = numel(ref.times);
  data = KirvoData();
  data.Y = ref.y{1}; data.Sigma_Y = ones(nt, 1); data.Z = zeros(10, 0); data.Sigma_Z = zeros(10, 0);
  for name = plugins
    name = name{1};
    check_true(exist(name) == 3, '%s is the MEX file, not the help file', name);
    text = help(name);
    check_true(~isempty(strfind(text, sprintf('sol = %s(t, p, k, options, plist, [], x0struct, data)', name))), ...
               'help %s shows the call', name);
    for word = [inputs, options, {'KirvoOptions', 'KirvoData'}]
      check_true(has_word(text, word{1}), 'help %s names %s', name, word{1});
    end
    % every field of a result, taken from a real one with all of them filled
    o = KirvoOptions();
    o.sensi = 1;
    sol = feval(name, ref.times, [1 1 1], [1 1 1 1], o, [], [], struct());
    check_true(sol.status == 0, '%s runs beside its help file (status %d)', name, sol.status);
    for field = [fieldnames(sol); fieldnames(sol.diagnosis)]'
      check_true(has_word(text, field{1}), 'help %s describes the result field %s', name, field{1});
    end
    check_true(~isempty(regexp(text, 'Any other status is a failure', 'once')) && ...
               ~isempty(regexp(text, 'negative from the integrator', 'once')) && ...
               ~isempty(regexp(text, 'positive from the linear solver of the steady-state', 'once')), ...
               'help %s says that any status but 0 is a failure, and where each sign comes from', name);
    nx = numel(sol.x0);
    check_true(~isempty(strfind(text, sprintf('nt x %d', nx))), 'help %s gives the %d states', name, nx);

    % What a user otherwise learns by surprise, each statement beside what the plug-in does.
    check_true(says(text, 'or [] for the defaults [1 1 1]; a vector of any other length is refused'), ...
               'help %s says that [] means the default p and a p of another length is refused', name);
    check_true(says(text, 'or [] for the defaults [1 1 1 1]; a vector of any other length is refused'), ...
               'help %s says that [] means the default k and a k of another length is refused', name);
    check_true(says(text, 'Times before options.tstart get the states at tstart'), ...
               'help %s says what output times before tstart get', name);
    early = KirvoOptions();
    early.tstart = 0.5;
    s = feval(name, [0 0.25 0.5 1]', [1 1 1], [1 1 1 1], early, [], [], struct());
    check_true(s.status == 0 && isequal(s.x(1:3, :), repmat(s.x0', 3, 1)) && ...
               ~isequal(s.x(4, :), s.x0'), '%s: times before tstart get the states at tstart', name);
    check_true(says(text, 'empty in adjoint runs, which do not compute them') && ...
               says(text, 'in adjoint runs sx0 is not computed and holds NaN'), ...
               'help %s says that adjoint runs give no sx and a NaN sx0', name);
    adj = KirvoOptions();
    adj.sensi = 1;
    adj.sensi_meth = 2;
    s = feval(name, ref.times, [1 1 1], [1 1 1 1], adj, [], [], struct(), data);
    check_true(s.status == 0 && isempty(s.sx) && isequal(size(s.sx0), [nx 3]) && all(isnan(s.sx0(:))) ...
               && ~isempty(s.sllh), '%s: an adjoint run gives no sx and a NaN sx0', name);
    check_true(says(text, 'only the stored properties are read: the host gives a plug-in nothing for Dependent properties, so their values are ignored'), ...
               'help %s says that Dependent properties of an options class are ignored', name);
    s = feval(name, ref.times, [1 1 1], [1 1 1 1], KirvoTestDependentOptions(), [], [], struct());
    check_true(s.status == 0 && isempty(s.sllh) && isempty(s.sx), ...
               '%s: a Dependent sensi of 1 is ignored', name);
  end

  classes = {'KirvoOptions', 'KirvoData'};
  for name = classes
    name = name{1};
    text = help(name);
    for property = properties(feval(name))'
      check_true(has_word(text, property{1}), 'help %s describes the property %s', name, property{1});
    end
  end
  text = help('KirvoOptions');
  for property = properties(KirvoOptions())'
    line = regexp(text, ['\n\s*' property{1} '\s[^\n]*(\n\s{6,}[^\n]*)*'], 'match', 'once');
    check_true(~isempty(strfind(line, 'default')), 'help KirvoOptions gives the default of %s', property{1});
  end
  check_true(says(text, 'tstart start time of the integration, finite (default 0); output times before it get the states at tstart'), ...
             'help KirvoOptions says what output times before tstart get');
  check_true(says(text, 'as far as they are stored properties: the host gives a plug-in nothing for Dependent properties, so their values are ignored'), ...
             'help KirvoOptions says that Dependent properties are ignored');
  text = help('KirvoData');
  check_true(~isempty(strfind(text, 'are required')), 'help KirvoData says which properties are required');
  check_true(says(text, 'Each property is a matrix: an array of more dimensions is refused'), ...
             'help KirvoData says that arrays of more than two dimensions are refused');
  check_true(~isempty(regexp(text, 'NaN: use the\s+model''s standard deviation', 'once')), ...
             'help KirvoData says what NaN in Sigma_Y means');
  check_true(~isempty(regexp(text, 'one\s+column per measured observable, which is 1 for every plug-in', 'once')), ...
             'help KirvoData gives the columns of Y');
end

function found = says(text, phrase)
  % the phrase, wherever the help text breaks its lines
  found = ~isempty(strfind(regexprep(text, '\s+', ' '), phrase));
end

function found = has_word(text, word)
  found = ~isempty(regexp(text, ['(?<![A-Za-z0-9_])' regexptranslate('escape', word) '(?![A-Za-z0-9_])'], 'once'));
end
