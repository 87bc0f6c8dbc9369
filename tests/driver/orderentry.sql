/* Order entry: the schema script of a legacy SQL Server application, in its own style.
   Batches end at GO, as the tools send them. */
SET NOCOUNT ON
GO

IF OBJECT_ID('dbo.Payments') IS NOT NULL DROP TABLE dbo.Payments
IF OBJECT_ID('dbo.Invoices') IS NOT NULL DROP TABLE dbo.Invoices
IF OBJECT_ID('dbo.[Order Details]') IS NOT NULL DROP TABLE dbo.[Order Details]
IF OBJECT_ID('dbo.Orders') IS NOT NULL DROP TABLE dbo.Orders
GO

-- reference data
CREATE TABLE dbo.Regions (
    RegionID INT IDENTITY(1,1) NOT NULL,
    RegionName VARCHAR(30) NOT NULL,
    CONSTRAINT PK_Regions PRIMARY KEY CLUSTERED (RegionID ASC) WITH (PAD_INDEX = OFF, FILLFACTOR = 90) ON [PRIMARY]
) ON [PRIMARY]

CREATE TABLE dbo.Shippers (
    ShipperID INT IDENTITY(1,1) PRIMARY KEY,
    CompanyName VARCHAR(40) NOT NULL,
    Phone VARCHAR(24) NULL
)

CREATE TABLE dbo.Categories (
    CategoryID SMALLINT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    CategoryName VARCHAR(15) NOT NULL UNIQUE,
    Notes TEXT NULL
)

CREATE TABLE dbo.Currencies (
    Code CHAR(3) PRIMARY KEY NOT NULL,
    Name VARCHAR(20) NOT NULL
)

CREATE TABLE dbo.Suppliers (
    SupplierID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    CompanyName VARCHAR(40) NOT NULL,
    Country VARCHAR(15) NULL DEFAULT 'Latvia',
    RegionID INT NULL REFERENCES dbo.Regions (RegionID)
)
GO

-- the business
CREATE TABLE dbo.Customers (
    CustomerID INT IDENTITY(1,1) NOT NULL,
    CompanyName NVARCHAR(60) NOT NULL,
    ContactName NVARCHAR(40) NULL,
    RegionID INT NULL,
    CreditLimit MONEY NOT NULL CONSTRAINT DF_Customers_CreditLimit DEFAULT (1000),
    IsActive BIT NOT NULL DEFAULT 1,
    CreatedOn DATETIME NOT NULL DEFAULT GETDATE(),
    CONSTRAINT PK_Customers PRIMARY KEY CLUSTERED (CustomerID),
    CONSTRAINT FK_Customers_Regions FOREIGN KEY (RegionID) REFERENCES dbo.Regions (RegionID),
    CONSTRAINT CK_Customers_CreditLimit CHECK (CreditLimit >= 0)
)

CREATE TABLE dbo.Employees (
    EmployeeID INT IDENTITY PRIMARY KEY,
    LastName VARCHAR(30) NOT NULL,
    FirstName VARCHAR(30) NOT NULL,
    ReportsTo INT NULL,
    HireDate DATETIME NULL
)

CREATE TABLE dbo.Products (
    ProductID INT IDENTITY(1,1) NOT NULL,
    ProductName VARCHAR(40) NOT NULL,
    SupplierID INT NULL,
    CategoryID SMALLINT NULL,
    UnitPrice MONEY NOT NULL CONSTRAINT DF_Products_UnitPrice DEFAULT (0),
    UnitsInStock SMALLINT NOT NULL DEFAULT 0,
    Discontinued BIT NOT NULL DEFAULT 0,
    CONSTRAINT PK_Products PRIMARY KEY (ProductID),
    CONSTRAINT FK_Products_Categories FOREIGN KEY (CategoryID) REFERENCES dbo.Categories (CategoryID),
    CONSTRAINT FK_Products_Suppliers FOREIGN KEY (SupplierID) REFERENCES dbo.Suppliers (SupplierID),
    CONSTRAINT CK_Products_UnitPrice CHECK (UnitPrice >= 0)
)

CREATE TABLE dbo.Orders (
    OrderID INT IDENTITY(10248,1) NOT NULL PRIMARY KEY,
    CustomerID INT NOT NULL,
    EmployeeID INT NULL,
    OrderDate DATETIME NOT NULL DEFAULT GETDATE(),
    ShipVia INT NULL,
    Freight MONEY NULL DEFAULT 0,
    Status CHAR(1) NOT NULL DEFAULT 'N',
    CONSTRAINT FK_Orders_Customers FOREIGN KEY (CustomerID) REFERENCES dbo.Customers (CustomerID),
    CONSTRAINT FK_Orders_Employees FOREIGN KEY (EmployeeID) REFERENCES dbo.Employees,
    CONSTRAINT FK_Orders_Shippers FOREIGN KEY (ShipVia) REFERENCES dbo.Shippers (ShipperID),
    CONSTRAINT CK_Orders_Status CHECK (Status IN ('N', 'S', 'C'))
)

CREATE TABLE dbo.[Order Details] (
    OrderID INT NOT NULL,
    ProductID INT NOT NULL,
    UnitPrice MONEY NOT NULL,
    Quantity SMALLINT NOT NULL DEFAULT 1,
    Discount REAL NOT NULL DEFAULT 0,
    LineTotal AS Quantity * UnitPrice,
    CONSTRAINT PK_Order_Details PRIMARY KEY CLUSTERED (OrderID, ProductID),
    CONSTRAINT FK_Order_Details_Orders FOREIGN KEY (OrderID) REFERENCES dbo.Orders (OrderID) ON DELETE CASCADE,
    CONSTRAINT FK_Order_Details_Products FOREIGN KEY (ProductID) REFERENCES dbo.Products (ProductID),
    CONSTRAINT CK_Quantity CHECK (Quantity > 0)
)

CREATE TABLE dbo.Invoices (
    InvoiceID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    OrderID INT NOT NULL REFERENCES dbo.Orders (OrderID),
    Amount MONEY NOT NULL,
    IssuedOn DATETIME NOT NULL DEFAULT GETDATE(),
    Paid BIT NOT NULL DEFAULT 0
)

CREATE TABLE dbo.Payments (
    PaymentID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    InvoiceID INT NOT NULL FOREIGN KEY REFERENCES dbo.Invoices (InvoiceID),
    Amount MONEY NOT NULL CHECK (Amount > 0),
    Method VARCHAR(10) NOT NULL DEFAULT 'cash',
    Currency CHAR(3) NOT NULL DEFAULT 'EUR' REFERENCES dbo.Currencies (Code)
)

CREATE TABLE dbo.AuditLog (
    LogID BIGINT IDENTITY(1,1) NOT NULL,
    TableName VARCHAR(30) NOT NULL,
    Change CHAR(1) NOT NULL,
    LoggedOn DATETIME NOT NULL DEFAULT GETDATE(),
    LoggedBy VARCHAR(30) NULL DEFAULT SUSER_SNAME(),
    CONSTRAINT PK_AuditLog PRIMARY KEY NONCLUSTERED (LogID)
)
GO

-- a later version of the schema
ALTER TABLE dbo.Employees ADD CONSTRAINT FK_Employees_Manager FOREIGN KEY (ReportsTo) REFERENCES dbo.Employees (EmployeeID)
ALTER TABLE dbo.Customers ADD Email VARCHAR(60) NULL, Phone VARCHAR(24) NULL
ALTER TABLE dbo.Invoices ADD CONSTRAINT DF_Invoices_Amount DEFAULT 0 FOR Amount
ALTER TABLE dbo.Orders WITH CHECK ADD CONSTRAINT CK_Orders_Freight CHECK (Freight >= 0)
GO

CREATE INDEX IX_Customers_CompanyName ON dbo.Customers (CompanyName)
CREATE NONCLUSTERED INDEX IX_Orders_CustomerID ON dbo.Orders (CustomerID ASC) WITH (FILLFACTOR = 80) ON [PRIMARY]
CREATE INDEX IX_Orders_OrderDate ON dbo.Orders (OrderDate DESC)
CREATE UNIQUE INDEX IX_Products_ProductName ON dbo.Products (ProductName)
CREATE UNIQUE CLUSTERED INDEX IX_AuditLog_Logged ON dbo.AuditLog (LoggedOn, LogID)
GO

CREATE VIEW dbo.vw_OrderTotals AS
SELECT o.OrderID, c.CompanyName, SUM(d.Quantity * d.UnitPrice) AS Total
FROM dbo.Orders o
JOIN dbo.Customers c ON c.CustomerID = o.CustomerID
JOIN dbo.[Order Details] d ON d.OrderID = o.OrderID
GROUP BY o.OrderID, c.CompanyName
GO

CREATE VIEW dbo.vw_ActiveProducts AS
SELECT ProductID, ProductName, UnitPrice, UnitsInStock FROM dbo.Products WHERE Discontinued = 0
GO

-- seed data
INSERT INTO dbo.Regions (RegionName) VALUES ('North')
INSERT INTO dbo.Regions (RegionName) VALUES ('South')
INSERT dbo.Currencies VALUES ('EUR', 'Euro')
INSERT dbo.Currencies VALUES ('USD', 'US Dollar')
INSERT dbo.Shippers (CompanyName, Phone) VALUES ('Speedy Express', '555-0101')
INSERT dbo.Shippers (CompanyName, Phone) VALUES ('United Package', NULL)
INSERT dbo.Categories (CategoryName, Notes) VALUES ('Beverages', 'Soft drinks, coffees, teas')
INSERT dbo.Categories (CategoryName) VALUES ('Condiments')
INSERT dbo.Suppliers (CompanyName, RegionID) VALUES ('Exotic Liquids', 1)
INSERT dbo.Suppliers (CompanyName, Country, RegionID) VALUES ('Grandma Kelly''s Homestead', 'USA', 2)
INSERT dbo.Employees (LastName, FirstName, HireDate) VALUES ('Fuller', 'Andrew', '19920814')
INSERT dbo.Employees (LastName, FirstName, ReportsTo, HireDate) VALUES ('Davolio', 'Nancy', 1, '19920501')
GO

INSERT INTO dbo.Customers (CompanyName, ContactName, RegionID) VALUES ('Alfreds Futterkiste', 'Maria Anders', 1)
INSERT INTO dbo.Customers (CompanyName, ContactName, RegionID, CreditLimit) VALUES ('Around the Horn', 'Thomas Hardy', 2, 2500)
INSERT INTO dbo.Customers (CompanyName, IsActive) VALUES ('Bottom-Dollar Markets', 0)
INSERT dbo.Products VALUES ('Chai', 1, 1, 18, 39, 0)
INSERT dbo.Products VALUES ('Chang', 1, 1, 19, 17, 0)
INSERT dbo.Products (ProductName, SupplierID, CategoryID, UnitPrice) VALUES ('Aniseed Syrup', 2, 2, 10)
INSERT dbo.Products (ProductName, CategoryID, UnitPrice, Discontinued) VALUES ('Old Sauce', 2, 5, 1)
GO

INSERT INTO dbo.Orders (CustomerID, EmployeeID, ShipVia, Freight) VALUES (1, 2, 1, 32.38)
INSERT INTO dbo.[Order Details] (OrderID, ProductID, UnitPrice, Quantity) VALUES (10248, 1, 18, 12)
INSERT INTO dbo.[Order Details] (OrderID, ProductID, UnitPrice, Quantity) VALUES (10248, 3, 10, 10)
INSERT INTO dbo.Orders (CustomerID, EmployeeID) VALUES (2, 1)
INSERT INTO dbo.[Order Details] (OrderID, ProductID, UnitPrice) SELECT 10249, ProductID, UnitPrice FROM dbo.Products WHERE CategoryID = 1
INSERT INTO dbo.Invoices (OrderID, Amount) SELECT OrderID, Total FROM dbo.vw_OrderTotals
INSERT INTO dbo.Invoices (OrderID) VALUES (10249)
INSERT INTO dbo.Payments (InvoiceID, Amount) VALUES (1, 100)
INSERT dbo.AuditLog (TableName, Change) VALUES ('Orders', 'I')
UPDATE o SET Status = 'S' FROM dbo.Orders o JOIN dbo.Invoices i ON i.OrderID = o.OrderID WHERE i.Amount > 100
GO
